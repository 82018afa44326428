// The correction screen's fix times: time to first fix, to RTK float and
// fixed after the stream started and after each interruption, the longest
// fixed stretch, the session's share of each fix type, and its timeline.
// See logic/fixTimes for the definitions.

import { memo, useEffect, useState } from "react";
import { FIX_ORDER, type FixTimeFigures } from "../logic/fixTimes";
import { useI18n } from "./i18n";
import { formatDuration } from "./precisionFormat";
import { fixColor } from "./statusColors";
import { useLiveHistory, useStore } from "./storeContext";
import { Card, Divider, Metric, SectionHeader } from "./widgets";

/** The figures move once a second at most: they are read, not watched. */
const REFRESH_MS = 1000;

function useFixTimes(): FixTimeFigures {
  const live = useLiveHistory();
  const [, setVersion] = useState(live.fixTimes.version);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = live.subscribe(() => {
      timer ??= setTimeout(() => {
        timer = null;
        setVersion(live.fixTimes.version);
      }, REFRESH_MS);
    });
    return () => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
    };
  }, [live]);
  return live.fixTimes.figures();
}

function FixTimeline({ figures }: { figures: FixTimeFigures }) {
  const { tText } = useI18n();
  const segments = figures.timeline;
  if (segments.length === 0) return null;
  const start = segments[0].start;
  const total = Math.max(1, segments[segments.length - 1].end - start);
  return (
    <div
      className="fix-timeline"
      role="img"
      aria-label={segments.map((s) => `${tText(s.fix)} ${formatDuration(s.end - s.start)}`).join(", ")}
    >
      {segments.map((s, i) => (
        <span
          key={i}
          className="fix-segment"
          title={`${tText(s.fix)} · ${formatDuration(s.end - s.start)}`}
          style={{
            left: `${(100 * (s.start - start)) / total}%`,
            width: `${(100 * (s.end - s.start)) / total}%`,
            background: fixColor(s.fix),
          }}
        />
      ))}
    </div>
  );
}

/** Shown while the live charts are on; memoised, as the screen around it redraws with every display update. */
export const FixTimesCard = memo(function FixTimesCard() {
  const enabled = useStore((s) => s.liveCharts);
  return enabled ? <FixTimesCardBody /> : null;
});

function FixTimesCardBody() {
  const { t, tText } = useI18n();
  const f = useFixTimes();
  const start = f.runs.findLast((r) => r.kind === "start");
  const resume = f.runs.findLast((r) => r.kind === "resume");
  const shares = FIX_ORDER.filter((fix) => (f.shares.get(fix) ?? 0) > 0);
  return (
    <>
      <SectionHeader title={t("Temps de fix")} />
      <Card className="fix-times">
        <Metric label={t("Premier fix après connexion")} value={formatDuration(f.firstFixMs)} horizontal />
        <Divider />
        <div className="two-col">
          <Metric label={t("RTK flottant après le démarrage du flux")} value={formatDuration(start?.toFloatMs ?? null)} />
          <Metric label={t("RTK fixé après le démarrage du flux")} value={formatDuration(start?.toFixedMs ?? null)} />
        </div>
        <div className="two-col">
          <Metric label={t("RTK flottant après une interruption")} value={formatDuration(resume?.toFloatMs ?? null)} />
          <Metric label={t("RTK fixé après une interruption")} value={formatDuration(resume?.toFixedMs ?? null)} />
        </div>
        <Divider />
        <Metric
          label={t("Plus longue période en RTK fixé")}
          value={formatDuration(f.longestFixedMs > 0 ? f.longestFixedMs : null)}
          horizontal
        />
        <Metric label={t("Durée de la session")} value={formatDuration(f.sessionMs > 0 ? f.sessionMs : null)} horizontal />
        <FixTimeline figures={f} />
        <div className="chart-legend">
          {shares.map((fix) => (
            <span key={fix} className="legend-entry">
              <span className="legend-dot" style={{ background: fixColor(fix) }} />
              {`${tText(fix)} ${Math.round((100 * (f.shares.get(fix) ?? 0)) / f.sessionMs)} %`}
            </span>
          ))}
        </div>
      </Card>
    </>
  );
}
