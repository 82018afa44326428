// The position screen: fix, accuracy, course and speed, altitude and time,
// the sky plot and the per-constellation counts.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { estimatedAccuracy, fmt, formatNumber } from "./format";
import { constellationColor, fixColor } from "./statusColors";
import { Card, Divider, Metric, NO_VALUE, SectionHeader, StatusMetric, upper } from "./widgets";
import { SkyPlot } from "./SkyPlot";
import { PositionCharts } from "./LiveCharts";
import { PrecisionCard } from "./PrecisionPlot";

/** Distinct constellation names, sorted by character code ("BeiDou" < "GLONASS" < "GPS" < "Galileo"). */
export function legendNames(satellites: readonly { constellation: string }[]): string[] {
  const names = [...new Set(satellites.map((s) => s.constellation))];
  return names.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function GnssScreen() {
  const { t, tText } = useI18n();
  const telemetry = useStore((s) => s.telemetry);
  const { gnss } = telemetry;

  return (
    <div className="details-column">
      <SectionHeader title={t("État du positionnement")} />
      <Card>
        <div className="two-col">
          <StatusMetric label={t("Type de fix")} status={gnss.fix ? tText(gnss.fix) : tText(NO_VALUE)} color={fixColor(gnss.fix)} />
          <Metric label={t("Précision")} value={estimatedAccuracy(gnss.fix, gnss.precision)} />
        </div>
        <Divider />
        <div className="two-col">
          <Metric label="COG" value={fmt.angle(gnss.cog)} />
          <Metric label="SOG" value={fmt.speed(gnss.sog)} />
        </div>
        <Divider />
        <div className="two-col">
          <Metric label={t("Altitude")} value={gnss.altitude === null ? null : formatNumber(gnss.altitude, 1)} unit="m" />
          <Metric label={t("Satellites")} value={gnss.satellitesUsed === null ? null : String(gnss.satellitesUsed)} />
        </div>
        <Divider />
        <Metric label={t("Heure UTC")} value={telemetry.gpsTimeUtc} horizontal />
      </Card>

      <PositionCharts />
      <PrecisionCard />

      <SectionHeader title={t("Sky Plot")} />
      <Card>
        <div className="sky-plot-box">
          <SkyPlot satellites={gnss.satellites} />
        </div>
        <div className="legend">
          {legendNames(gnss.satellites).map((name) => (
            <span key={name} className="legend-entry">
              <span className="legend-dot" style={{ background: constellationColor(name) }} />
              {name}
            </span>
          ))}
        </div>
      </Card>

      <SectionHeader title={t("Constellations")} />
      {gnss.constellations.length === 0 ? (
        <Card>
          <p className="muted-paragraph">{t("Aucune trame GSV reçue.")}</p>
        </Card>
      ) : (
        gnss.constellations.map((c) => (
          <Card key={c.name}>
            <div className="constellation-row">
              <strong>{upper(c.name)}</strong>
              <div className="constellation-chips">
                <span className="cchip seen">{`${t("EN VUE")} ${c.visible}`}</span>
                <span className="cchip used">{`${t("UTILISÉ")} ${c.used}`}</span>
              </div>
            </div>
          </Card>
        ))
      )}
    </div>
  );
}
