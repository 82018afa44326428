// The start screen: six cards summing up the link, the fix, the heading, the
// position, the NMEA 2000 bus and the antenna's software; four of them open
// the matching detail screen.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { COUNTER_INTERVAL_MS, usePacedValue } from "./pacedValue";
import { estimatedAccuracy, fmt, formatNumber } from "./format";
import { connectionStatus, fixColor } from "./statusColors";
import { BluetoothIcon, ChipIcon, CompassIcon, MapPinIcon, ShipIcon } from "./icons";
import { Card, Metric, NO_VALUE, StatusMetric, upper } from "./widgets";
import type { Navigate } from "./screens";
import { DashboardCorrectionAge } from "./CorrectionHealth";
import { RecordButton } from "./Recording";

function oneDecimalOrNull(n: number | null): string | null {
  return n === null ? null : formatNumber(n, 1);
}

function digitsOrNull(n: number | null): string | null {
  return n === null ? null : String(Math.round(n));
}

// Each card picks the few values it shows, so that a chunk of received data
// redraws only the cards whose values changed.

function BluetoothCard({ navigate }: { navigate: Navigate }) {
  const { t } = useI18n();
  const connection = useStore((s) => s.connection);
  // The counts change with every delivery; they ask for a frame of their
  // own at most as often as they are shown.
  const bytesSent = useStore((s) => s.bytesSent, COUNTER_INTERVAL_MS);
  const bytesReceived = useStore((s) => s.bytesReceived, COUNTER_INTERVAL_MS);
  const link = connectionStatus(connection);
  const sent = usePacedValue(fmt.bytes(bytesSent));
  const received = usePacedValue(fmt.bytes(bytesReceived));
  return (
    <Card title={t("Bluetooth")} icon={<BluetoothIcon />} onClick={() => navigate("connection")}>
      <StatusMetric label={t("État")} status={t(link.label)} color={link.color} horizontal />
      <Metric label="TX" value={sent} horizontal />
      <Metric label="RX" value={received} horizontal />
      <div className="recording-row-inline">
        <RecordButton />
      </div>
    </Card>
  );
}

function PositionCard({ navigate }: { navigate: Navigate }) {
  const { t, tText } = useI18n();
  const fix = useStore((s) => s.telemetry.gnss.fix);
  const precision = useStore((s) => s.telemetry.gnss.precision);
  const sog = useStore((s) => s.telemetry.gnss.sog);
  return (
    <Card title={t("Position")} icon={<MapPinIcon />} onClick={() => navigate("gnss")}>
      <StatusMetric label="Fix" status={tText(fix)} color={fixColor(fix)} horizontal />
      <Metric label={t("Préc.")} value={estimatedAccuracy(fix, precision)} horizontal />
      <Metric label="SOG" value={oneDecimalOrNull(sog)} unit="nd" horizontal />
      <DashboardCorrectionAge />
    </Card>
  );
}

function HeadingCard({ navigate }: { navigate: Navigate }) {
  const { t, tText } = useI18n();
  const heading = useStore((s) => s.telemetry.attitude.heading);
  const source = useStore((s) => s.telemetry.attitude.headingSource);
  const roll = useStore((s) => s.telemetry.attitude.roll);
  const pitch = useStore((s) => s.telemetry.attitude.pitch);
  return (
    <Card title={t("Cap & Attitude")} icon={<CompassIcon />} onClick={() => navigate("attitude")}>
      <div className="hero-heading">
        <span className="heading">{fmt.angle(heading)}</span>
        <span className="source">{source ? upper(tText(source)) : NO_VALUE}</span>
      </div>
      <div className="compact-stats">
        <div>
          <span className="stat-label">{t("ROUL.")}</span>
          <strong className="stat-value">{fmt.angle(roll)}</strong>
        </div>
        <div>
          <span className="stat-label">{t("TANG.")}</span>
          <strong className="stat-value">{fmt.angle(pitch)}</strong>
        </div>
      </div>
    </Card>
  );
}

function MapCard() {
  const { t } = useI18n();
  const lat = useStore((s) => s.telemetry.gnss.lat);
  const lon = useStore((s) => s.telemetry.gnss.lon);
  const hasPosition = lat !== null && lon !== null;
  return (
    <Card title={t("Carte")} icon={<MapPinIcon />}>
      <StatusMetric
        label={t("Position")}
        status={t(hasPosition ? "Disponible" : "Attente")}
        color={hasPosition ? "var(--success)" : "var(--warning)"}
        horizontal
      />
      {hasPosition ? (
        <>
          <Metric label="LAT" value={fmt.coordinate(lat, true)} horizontal />
          <Metric label="LON" value={fmt.coordinate(lon, false)} horizontal />
        </>
      ) : (
        <p className="muted-paragraph">{t("En attente d'un signal GNSS.")}</p>
      )}
    </Card>
  );
}

function N2kCard() {
  const { t } = useI18n();
  const depth = useStore((s) => s.telemetry.n2k.depth);
  const engineRpm = useStore((s) => s.telemetry.n2k.engineRpm);
  const busActive = depth !== null || engineRpm !== null;
  return (
    <Card title="NMEA 2000" icon={<ShipIcon />}>
      <StatusMetric
        label={t("Bus")}
        status={t(busActive ? "Actif" : "Inactif")}
        color={busActive ? "var(--success)" : "var(--unavailable)"}
        horizontal
      />
      <Metric label={t("Prof.")} value={oneDecimalOrNull(depth)} unit="m" horizontal />
      <Metric label={t("Moteur")} value={digitsOrNull(engineRpm)} unit="tr/min" horizontal />
    </Card>
  );
}

function SystemCard({ navigate }: { navigate: Navigate }) {
  const { t } = useI18n();
  const updateAvailable = useStore((s) => s.telemetry.system.updateAvailable);
  const flashUsed = useStore((s) => s.telemetry.system.flashUsed);
  const firmwareVersion = useStore((s) => s.telemetry.system.firmwareVersion);
  return (
    <Card title={t("Système")} icon={<ChipIcon />} onClick={() => navigate("system")}>
      <StatusMetric
        label={t("Logiciel")}
        status={t(updateAvailable ? "MAJ" : "À jour")}
        color={updateAvailable ? "var(--warning)" : "var(--success)"}
        horizontal
      />
      <Metric label={t("Stockage")} value={fmt.bytes(flashUsed)} horizontal />
      <Metric label={t("Firmware")} value={firmwareVersion} horizontal />
    </Card>
  );
}

export function DashboardScreen({ navigate }: { navigate: Navigate }) {
  return (
    <div className="dashboard-grid">
      <BluetoothCard navigate={navigate} />
      <PositionCard navigate={navigate} />
      <HeadingCard navigate={navigate} />
      <MapCard />
      <N2kCard />
      <SystemCard navigate={navigate} />
    </div>
  );
}
