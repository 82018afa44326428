// Heading with its source, the animated horizon, and roll, pitch and heave.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { fmt, formatNumber, oneDecimal, twoDecimals } from "./format";
import { Card, NO_VALUE, upper } from "./widgets";
import { AttitudeHorizon } from "./AttitudeHorizon";
import { AttitudeCharts } from "./LiveCharts";

interface TileProps {
  label: string;
  unit: string;
  value: string;
  secondary?: string;
}

function Tile({ label, unit, value, secondary }: TileProps) {
  return (
    <Card>
      <div>
        <span className="tile-label">{label}</span> <span className="unit">{unit}</span>
      </div>
      <div>
        <div className="value">{value}</div>
        {secondary !== undefined && <div className="secondary">{secondary}</div>}
      </div>
    </Card>
  );
}

export function AttitudeScreen() {
  const { t, tText } = useI18n();
  // The values shown, each on its own: satellites and position changing
  // must not redraw the screen, nor the attitude's values it does not show
  // (rate of turn, air pressure and temperature, sent in sentences of their own).
  const a = {
    heading: useStore((s) => s.telemetry.attitude.heading),
    headingSource: useStore((s) => s.telemetry.attitude.headingSource),
    pitch: useStore((s) => s.telemetry.attitude.pitch),
    roll: useStore((s) => s.telemetry.attitude.roll),
    heave: useStore((s) => s.telemetry.attitude.heave),
    waveHeight: useStore((s) => s.telemetry.attitude.waveHeight),
    wavePeriod: useStore((s) => s.telemetry.attitude.wavePeriod),
  };
  const swell = a.waveHeight ?? a.heave;

  return (
    <div className="attitude-screen">
      <Card>
        <div className="heading-header">
          <div>
            <div className="label">{t("CAP (HDG)")}</div>
            <div className="big">{fmt.angleWide(a.heading)}</div>
          </div>
          <div className="source">
            <span className="source-label">{t("SOURCE")}</span>
            <span className="source-value">{a.headingSource ? upper(tText(a.headingSource)) : NO_VALUE}</span>
          </div>
        </div>
      </Card>
      <AttitudeHorizon pitch={a.pitch ?? 0} roll={a.roll ?? 0} heave={a.heave ?? 0} />
      <div className="attitude-tiles">
        <Tile label={upper(t("Roulis"))} unit="°" value={oneDecimal(a.roll)} />
        <Tile label={upper(t("Tangage"))} unit="°" value={oneDecimal(a.pitch)} />
        <Tile
          label={upper(t("Houle"))}
          unit="m"
          value={twoDecimals(swell)}
          secondary={a.wavePeriod === null ? undefined : `T = ${formatNumber(a.wavePeriod, 1)} s`}
        />
      </div>
      <AttitudeCharts />
    </div>
  );
}
