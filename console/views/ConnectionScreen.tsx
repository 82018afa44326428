// The serial link: its state, the ports the host found, the speed, and the
// auto-reconnect preference. Every action goes through the store.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { connectionStatus } from "./statusColors";
import { BluetoothIcon, CheckCircleIcon, RefreshIcon, UsbIcon } from "./icons";
import { Button, Card, Divider, Metric, SectionHeader, StatusMetric, Switch, upper } from "./widgets";
import { ReplayControls, ReplaySources } from "./Recording";

export const baudRates: readonly number[] = [9600, 38400, 57600, 115200, 230400, 460800, 921600];

function IndeterminateProgress() {
  return (
    <div className="progress-track indeterminate">
      <div className="progress-bar" />
    </div>
  );
}

export function ConnectionScreen() {
  const { t } = useI18n();
  const connection = useStore((s) => s.connection);
  const ports = useStore((s) => s.ports);
  const baudRate = useStore((s) => s.baudRate);
  const autoReconnect = useStore((s) => s.autoReconnect);
  const connect = useStore((s) => s.connect);
  const disconnect = useStore((s) => s.disconnect);
  const refreshPorts = useStore((s) => s.refreshPorts);
  const setBaudRate = useStore((s) => s.setBaudRate);
  const setAutoReconnect = useStore((s) => s.setAutoReconnect);
  const status = connectionStatus(connection);
  const connectedPort = connection.kind === "connected" ? connection.portName : null;

  return (
    <div className="details-column">
      <SectionHeader title={t("État de la connexion")} />
      <Card>
        <div className="status-row">
          <StatusMetric label={t("Statut")} status={t(status.label)} color={status.color} horizontal />
          <span className="status-icon" style={{ color: status.color }}>
            <BluetoothIcon size={22} />
          </span>
        </div>
        {connection.kind === "reconnecting" && (
          <>
            <div className="reconnect-line">
              {`${upper(t("TENTATIVE DE RECONNEXION"))} ${connection.attempt} / ${connection.maxAttempts}…`}
            </div>
            <IndeterminateProgress />
          </>
        )}
        {connection.kind === "connecting" && <IndeterminateProgress />}
        {connection.kind === "connected" && (
          <>
            <Divider />
            <Metric label={t("Port")} value={connection.portName} horizontal />
            <div className="gap-8" />
            <Metric label={t("Vitesse")} value={`${connection.baudRate} ${t("bauds")}`} horizontal />
            <ReplayControls />
            <div className="gap-18" />
            <Button text={t("Déconnecter")} danger full onClick={() => void disconnect().catch(() => undefined)} />
          </>
        )}
        {connection.kind === "error" && <p className="note error">{connection.message}</p>}
      </Card>

      <SectionHeader
        title={t("Ports série disponibles")}
        action={
          <button type="button" className="filter-chip" onClick={() => void refreshPorts()}>
            <RefreshIcon size={12} />
            {t("Actualiser")}
          </button>
        }
      />
      <div className="conn-form">
        <div className="field">
          <label htmlFor="baud-rate">{t("VITESSE (BAUDS)")}</label>
          <select id="baud-rate" value={baudRate} onChange={(e) => setBaudRate(Number(e.target.value))}>
            {baudRates.map((b) => (
              <option key={b} value={b}>
                {b}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="device-list">
        {ports.length === 0 ? (
          <Card>
            <p className="muted-paragraph">
              {t("Aucun port COM détecté. Vérifiez l'appairage Bluetooth de l'antenne dans Windows, puis actualisez.")}
            </p>
          </Card>
        ) : (
          ports.map((port) => {
            const isConnected = port.name === connectedPort;
            return (
              <Card key={port.name} onClick={() => void connect(port.name)}>
                <div className="device-row">
                  <div className={isConnected ? "device-icon connected" : "device-icon"}>
                    <UsbIcon size={18} />
                  </div>
                  <div>
                    <div className="device-name">{port.name}</div>
                    <div className="device-sub">{port.label}</div>
                  </div>
                  {isConnected && <CheckCircleIcon size={18} className="check" />}
                </div>
              </Card>
            );
          })
        )}
      </div>
      <ReplaySources connectedPort={connectedPort} />
      <Card>
        <div className="metric horizontal">
          <div>
            <div className="row-title">{t("RECONNEXION AUTO")}</div>
            <div className="row-subtitle">{t("Se reconnecter automatiquement au démarrage")}</div>
          </div>
          <Switch checked={autoReconnect} onChange={setAutoReconnect} label={t("RECONNEXION AUTO")} />
        </div>
      </Card>
    </div>
  );
}
