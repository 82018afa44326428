// The serial link: its state, the ports the host found, the speed, and the
// auto-reconnect preference. Every action goes through the store.

import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { connectionStatus } from "./statusColors";
import { ACCESS_COMMAND_LABEL, portAccessHelp } from "./portAccess";
import type { PortAccess } from "../logic/hostPayloads";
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

/** A refused port: why, and the command that fixes it when there is one. */
function PortAccessNote({ access }: { access: PortAccess }) {
  const { t, tText } = useI18n();
  const help = portAccessHelp(access, tText);
  return (
    <div className="port-access">
      <p className="note error">{help.explanation}</p>
      {help.command !== null && (
        <>
          <div className="port-access-label">{t(ACCESS_COMMAND_LABEL)}</div>
          <code className="port-access-command" dir="ltr">
            {help.command}
          </code>
        </>
      )}
    </div>
  );
}

/** Bluetooth antennas are paired in the desktop's settings; this says so,
 *  and offers what the host can do: turn the adapter on, open the settings. */
function BluetoothHint() {
  const { t } = useI18n();
  const bluetooth = useStore((s) => s.bluetooth);
  const ports = useStore((s) => s.ports);
  const powerOn = useStore((s) => s.bluetoothPowerOn);
  const openSettings = useStore((s) => s.openBluetoothSettings);
  // Nothing to say on a computer without a Bluetooth service.
  if (!bluetooth || !bluetooth.service) return null;
  const paired = ports.some((p) => p.port_type === "BluetoothPort");
  let text: string;
  let action: { text: string; run: () => void } | null = null;
  if (!bluetooth.adapter) {
    text = t("Aucun adaptateur Bluetooth sur cet ordinateur.");
  } else if (!bluetooth.powered) {
    text = t("Le Bluetooth de l'ordinateur est éteint.");
    action = { text: t("Allumer le Bluetooth"), run: () => void powerOn() };
  } else if (!paired) {
    text = t(
      "Aucune antenne Bluetooth appairée. L'appairage se fait dans les réglages Bluetooth du bureau ; l'antenne apparaît ensuite ici.",
    );
    if (bluetooth.settings) action = { text: t("Ouvrir les réglages Bluetooth"), run: () => void openSettings() };
  } else {
    return null;
  }
  return (
    <Card>
      <div className="bluetooth-hint">
        <p className="muted-paragraph">{text}</p>
        {action && <Button text={action.text} ghost full onClick={action.run} />}
      </div>
    </Card>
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
        {connection.kind === "error" &&
          (connection.access ? <PortAccessNote access={connection.access} /> : <p className="note error">{connection.message}</p>)}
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
                    {port.port_type === "BluetoothPort" ? <BluetoothIcon size={18} /> : <UsbIcon size={18} />}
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
      <BluetoothHint />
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
