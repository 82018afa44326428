// The caster's mountpoints as a list to pick from: nearest first when the
// antenna has a position, narrowed by a filter text. Opened from the
// correction screen's mountpoint field.

import { useMemo, useState, type UIEvent } from "react";
import { browseRows, measuredFrom, type BrowseRow, type Position } from "../logic/sourcetable";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { formatNumber } from "./format";
import { Button } from "./widgets";

// A large caster lists thousands of mountpoints, while the list shows a
// handful at a time: building them all would take the page many frames on
// opening and on every keystroke in the filter. The list starts with the
// nearest ones and grows by as many again whenever it is scrolled near its
// end, so every row stays reachable by scrolling.
export const ROWS_STEP = 60;
/** How close to the end of the list (CSS pixels) a scroll adds the next rows. */
const GROW_MARGIN_PX = 400;

export function formatDistanceKm(km: number | null): string {
  if (km === null) return "—";
  return (km < 10 ? formatNumber(km, 1) : String(Math.round(km))) + " km";
}

function Row({ row, onPick }: { row: BrowseRow; onPick: () => void }) {
  const { t } = useI18n();
  const e = row.entry;
  return (
    <li>
      <button type="button" className="mountpoint-row" onClick={onPick} data-mountpoint={e.mountpoint}>
        <span className="mountpoint-name">
          <strong>{e.mountpoint}</strong>
          {e.identifier !== "" && <span className="muted"> · {e.identifier}</span>}
        </span>
        <span className="mountpoint-facts">
          <span>{e.format || "—"}</span>
          <span>{e.navSystems || "—"}</span>
          <span>{e.network || "—"}</span>
          <span>{e.country || "—"}</span>
          <span className="mountpoint-distance">{formatDistanceKm(row.distanceKm)}</span>
          {e.nmea && <span className="mountpoint-gga">{t("GGA requise")}</span>}
        </span>
      </button>
    </li>
  );
}

export function MountpointBrowser() {
  const { t } = useI18n();
  const state = useStore((s) => s.rtkSourcetable);
  const lat = useStore((s) => s.telemetry.gnss.lat);
  const lon = useStore((s) => s.telemetry.gnss.lon);
  const pick = useStore((s) => s.rtkPickMountpoint);
  const close = useStore((s) => s.rtkCloseBrowse);
  const [filter, setFilter] = useState("");
  const mountpoints = state.kind === "loaded" ? state.table.mountpoints : null;
  const position = lat !== null && lon !== null ? { lat, lon } : null;
  // Sorted again when the antenna has moved enough to change a shown distance, not on every fix.
  const [from, setFrom] = useState<Position | null>(position);
  const measured = measuredFrom(from, position);
  if (measured !== from) setFrom(measured);
  const rows = useMemo(() => (mountpoints === null ? [] : browseRows(mountpoints, measured, filter)), [mountpoints, measured, filter]);
  // How many rows are built. Another table or another filter starts again
  // from the first step; the antenna moving keeps the rows scrolled into.
  const [built, setBuilt] = useState({ mountpoints, filter, count: ROWS_STEP });
  const count = built.mountpoints === mountpoints && built.filter === filter ? built.count : ROWS_STEP;
  const onScroll = (e: UIEvent<HTMLElement>) => {
    const el = e.currentTarget;
    if (count < rows.length && el.scrollTop + el.clientHeight >= el.scrollHeight - GROW_MARGIN_PX) {
      setBuilt({ mountpoints, filter, count: count + ROWS_STEP });
    }
  };

  if (state.kind === "closed") return null;
  return (
    <div className="mountpoint-browser" role="region" aria-label={t("Mountpoints du caster")}>
      <div className="mountpoint-browser-bar">
        <input
          type="text"
          className="mountpoint-filter"
          value={filter}
          placeholder={t("Filtrer (nom, format, pays…)")}
          aria-label={t("Filtrer les mountpoints")}
          spellCheck={false}
          onChange={(e) => setFilter(e.target.value)}
        />
        <Button text={t("Fermer")} ghost onClick={close} />
      </div>
      {state.kind === "loading" && (
        <div className="mountpoint-browser-status" role="status">
          <progress aria-label={t("Chargement de la table des sources…")} />
          <span>{t("Chargement de la table des sources…")}</span>
        </div>
      )}
      {state.kind === "error" && <p className="note error mountpoint-browser-status">{state.message}</p>}
      {state.kind === "loaded" && (
        <>
          <p className="hint flush">
            {position ? t("Du plus proche au plus lointain de l'antenne.") : t("Sans position de l'antenne : ordre du caster.")}
            {state.table.skipped > 0 && ` ${t("Lignes illisibles ignorées")} : ${state.table.skipped}.`}
          </p>
          {rows.length === 0 ? (
            <p className="muted-paragraph">{t("Aucun mountpoint.")}</p>
          ) : (
            <ul className="mountpoint-list" onScroll={onScroll}>
              {rows.slice(0, count).map((row, i) => (
                <Row key={`${row.entry.mountpoint}-${i}`} row={row} onPick={() => pick(row.entry)} />
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
