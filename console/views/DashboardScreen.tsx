// The start screen: six cards summing up the link, the fix, the heading, the
// position, the NMEA 2000 bus and the antenna's software; four of them open
// the matching detail screen.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { estimatedAccuracy, fmt, formatNumber } from "./format";
import { connectionStatus, fixColor } from "./statusColors";
import { BluetoothIcon, ChipIcon, CompassIcon, MapPinIcon, ShipIcon } from "./icons";
import { Card, Metric, NO_VALUE, StatusMetric, upper } from "./widgets";
import type { Navigate } from "./screens";

function oneDecimalOrNull(n: number | null): string | null {
  return n === null ? null : formatNumber(n, 1);
}

function digitsOrNull(n: number | null): string | null {
  return n === null ? null : String(Math.round(n));
}

export function DashboardScreen({ navigate }: { navigate: Navigate }) {
  const { t } = useI18n();
  const connection = useStore((s) => s.connection);
  const bytesSent = useStore((s) => s.bytesSent);
  const bytesReceived = useStore((s) => s.bytesReceived);
  const telemetry = useStore((s) => s.telemetry);
  const { gnss, attitude, n2k, system } = telemetry;
  const link = connectionStatus(connection);
  const hasPosition = gnss.lat !== null && gnss.lon !== null;
  const busActive = n2k.depth !== null || n2k.engineRpm !== null;

  return (
    <div className="dashboard-grid">
      <Card title={t("Bluetooth")} icon={<BluetoothIcon />} onClick={() => navigate("connection")}>
        <StatusMetric label={t("État")} status={t(link.label)} color={link.color} horizontal />
        <Metric label="TX" value={fmt.bytes(bytesSent)} horizontal />
        <Metric label="RX" value={fmt.bytes(bytesReceived)} horizontal />
      </Card>

      <Card title={t("Position")} icon={<MapPinIcon />} onClick={() => navigate("gnss")}>
        <StatusMetric label="Fix" status={t(gnss.fix)} color={fixColor(gnss.fix)} horizontal />
        <Metric label={t("Préc.")} value={estimatedAccuracy(gnss.fix, gnss.precision)} horizontal />
        <Metric label="SOG" value={oneDecimalOrNull(gnss.sog)} unit="nd" horizontal />
      </Card>

      <Card title={t("Cap & Attitude")} icon={<CompassIcon />} onClick={() => navigate("attitude")}>
        <div className="hero-heading">
          <span className="heading">{fmt.angle(attitude.heading)}</span>
          <span className="source">{attitude.headingSource ? upper(t(attitude.headingSource)) : NO_VALUE}</span>
        </div>
        <div className="compact-stats">
          <div>
            <span className="stat-label">{t("ROUL.")}</span>
            <strong className="stat-value">{fmt.angle(attitude.roll)}</strong>
          </div>
          <div>
            <span className="stat-label">{t("TANG.")}</span>
            <strong className="stat-value">{fmt.angle(attitude.pitch)}</strong>
          </div>
        </div>
      </Card>

      <Card title={t("Carte")} icon={<MapPinIcon />}>
        <StatusMetric
          label={t("Position")}
          status={t(hasPosition ? "Disponible" : "Attente")}
          color={hasPosition ? "var(--success)" : "var(--warning)"}
          horizontal
        />
        {hasPosition ? (
          <>
            <Metric label="LAT" value={fmt.coordinate(gnss.lat!, true)} horizontal />
            <Metric label="LON" value={fmt.coordinate(gnss.lon!, false)} horizontal />
          </>
        ) : (
          <p className="muted-paragraph">{t("En attente d'un signal GNSS.")}</p>
        )}
      </Card>

      <Card title="NMEA 2000" icon={<ShipIcon />}>
        <StatusMetric
          label={t("Bus")}
          status={t(busActive ? "Actif" : "Inactif")}
          color={busActive ? "var(--success)" : "var(--unavailable)"}
          horizontal
        />
        <Metric label={t("Prof.")} value={oneDecimalOrNull(n2k.depth)} unit="m" horizontal />
        <Metric label={t("Moteur")} value={digitsOrNull(n2k.engineRpm)} unit="tr/min" horizontal />
      </Card>

      <Card title={t("Système")} icon={<ChipIcon />} onClick={() => navigate("system")}>
        <StatusMetric
          label={t("Logiciel")}
          status={t(system.updateAvailable ? "MAJ" : "À jour")}
          color={system.updateAvailable ? "var(--warning)" : "var(--success)"}
          horizontal
        />
        <Metric label={t("Stockage")} value={fmt.bytes(system.flashUsed)} horizontal />
        <Metric label={t("Firmware")} value={system.firmwareVersion} horizontal />
      </Card>
    </div>
  );
}
