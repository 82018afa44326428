// Sharing the antenna with the boat's other programs: the network switch
// with its warning, each output's state and counters, and the lines to type
// into OpenCPN and a Signal K server. The host runs the outputs; this screen
// shows what it reports and sends the user's choices.

import { useEffect, useState, useSyncExternalStore } from "react";
import { openCpnLine, reachableHosts, signalKLine, type ServerState, type SharingState } from "../logic/sharing/sharingState";
import { writeClipboard } from "./ConsoleScreen";
import { fmt } from "./format";
import { useI18n } from "./i18n";
import { useSharingClient } from "./storeContext";
import { Card, Metric, SectionHeader, StatusChip, Switch, ToggleRow } from "./widgets";

const ON = "var(--success)";
const OFF = "var(--on-surface-variant)";
const FAILED = "var(--error)";

type Change = (change: Record<string, unknown>) => void;

function CopyLine({ label, line }: { label: string; line: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  return (
    <div className="sharing-copy-row">
      <span className="metric-label">{label}</span>
      <input className="sharing-copy-line" readOnly dir="ltr" value={line} aria-label={label} onFocus={(e) => e.currentTarget.select()} />
      <button
        type="button"
        className="filter-chip"
        onClick={() => {
          void writeClipboard(line).then(() => setCopied(true));
        }}
      >
        {copied ? t("Copié") : t("Copier")}
      </button>
    </div>
  );
}

function Failure({ text }: { text: string | null }) {
  const { t } = useI18n();
  if (text === null) return null;
  return (
    <div className="sharing-failure" role="alert">
      <strong>{t("Échec du partage")}</strong>
      <span>{text}</span>
    </div>
  );
}

function OutputHeader({
  title,
  active,
  enabled,
  failure,
  onToggle,
}: {
  title: string;
  active: boolean;
  enabled: boolean;
  failure: string | null;
  onToggle: (on: boolean) => void;
}) {
  const { t } = useI18n();
  const [status, color] = failure !== null ? [t("Échec"), FAILED] : active ? [t("Actif"), ON] : [t("Arrêté"), OFF];
  return (
    <div className="metric horizontal">
      <div className="sharing-output-title">
        <span className="toggle-title">{title}</span>
        <StatusChip status={status} color={color} />
      </div>
      <Switch checked={enabled} onChange={onToggle} label={title} />
    </div>
  );
}

function ServerCard({
  title,
  server,
  settingKey,
  lines,
  onChange,
}: {
  title: string;
  server: ServerState;
  settingKey: "tcp" | "signalk";
  lines: (host: string, port: number) => { label: string; line: string }[];
  onChange: Change;
}) {
  const { t } = useI18n();
  return (
    <Card>
      <div className="stack-8" data-output={settingKey}>
        <OutputHeader
          title={title}
          active={server.active}
          enabled={server.enabled}
          failure={server.failure}
          onToggle={(on) => onChange({ [settingKey]: { enabled: on } })}
        />
        {server.listening.map((e) => (
          <Metric
            key={`${e.address}:${e.port}`}
            label={t("Écoute")}
            value={`${e.address.includes(":") ? `[${e.address}]` : e.address}:${e.port}`}
            horizontal
          />
        ))}
        {server.fallback && server.port !== null && (
          <p className="hint flush">{t("Port habituel occupé : un autre port libre est utilisé")}</p>
        )}
        <Metric label={t("Clients connectés")} value={String(server.clients.length)} horizontal />
        {server.clients.length > 0 && (
          <ul className="sharing-clients" aria-label={t("Clients connectés")}>
            {server.clients.map((c) => (
              <li key={`${c.address}:${c.port}`} dir="ltr">
                {c.address}:{c.port} · {fmt.bytes(c.bytesSent)}
              </li>
            ))}
          </ul>
        )}
        <Metric
          label={settingKey === "tcp" ? t("Phrases envoyées") : t("Messages envoyés")}
          value={String(server.sentencesSent)}
          horizontal
        />
        <Metric label={t("Octets envoyés")} value={fmt.bytes(server.bytesSent)} horizontal />
        <Metric label={t("Clients déconnectés (trop lents)")} value={String(server.clientsDropped)} horizontal />
        <Failure text={server.failure} />
        {server.active &&
          server.port !== null &&
          lines("127.0.0.1", server.port).map((l) => <CopyLine key={l.line} label={l.label} line={l.line} />)}
      </div>
    </Card>
  );
}

function ReplayNotice({ state, onChange }: { state: SharingState; onChange: Change }) {
  const { t } = useI18n();
  return (
    <Card>
      <div className="stack-8">
        {state.replaying && (
          <p className="sharing-notice" role="status">
            {state.paused
              ? t(
                  "Lecture d'un enregistrement : le partage est en pause, les autres programmes ne le prennent pas pour le bateau en direct",
                )
              : t("Les données relues sont partagées : les autres programmes les reçoivent comme si elles venaient du bateau")}
          </p>
        )}
        <ToggleRow
          title={t("Partager les données relues")}
          subtitle={t("Pendant la lecture d'un enregistrement, le partage continue avec les données relues")}
          checked={state.settings.shareReplayed}
          onChange={(on) => onChange({ shareReplayed: on })}
        />
      </div>
    </Card>
  );
}

function Discovery({ state }: { state: SharingState }) {
  const { t } = useI18n();
  const d = state.discovery;
  let text: string;
  if (!state.settings.network) text = t("Annonce sur le réseau seulement quand le partage sur le réseau est actif");
  else if (!d.available) text = t("Avahi ne fonctionne pas sur cet ordinateur : aucune annonce");
  else if (d.announced && d.name !== null) text = `${t("Annoncé sur le réseau sous le nom")} « ${d.name} »`;
  else text = t("Annonce en cours…");
  return (
    <Card>
      <div className="stack-8" data-output="discovery">
        <p className="hint flush">{text}</p>
        <Failure text={d.failure} />
      </div>
    </Card>
  );
}

export function SharingScreen() {
  const { t } = useI18n();
  const client = useSharingClient();
  useEffect(() => client.start(), [client]);
  const { state, failure } = useSyncExternalStore(client.subscribe, client.getSnapshot, client.getSnapshot);
  const change: Change = (c) => void client.set(c);

  if (state === null) {
    return (
      <div className="details-column">
        <Failure text={failure} />
        {failure === null && <p className="hint">{t("Lecture de l'état du partage…")}</p>}
      </div>
    );
  }
  const hosts = reachableHosts(state);
  return (
    <div className="details-column sharing-screen">
      <Failure text={failure ?? state.failure} />
      <Card>
        <div className="stack-8">
          <ToggleRow
            title={t("Partager sur le réseau du bateau")}
            subtitle={t("Toute personne sur ce réseau peut alors lire la position du bateau.")}
            checked={state.settings.network}
            onChange={(on) => change({ network: on })}
          />
          {state.settings.network && hosts.length > 1 && (
            <div className="sharing-addresses">
              <span className="metric-label">{t("Adresses à saisir dans l'autre programme")}</span>
              {hosts.slice(1).map((h) => (
                <code key={h} dir="ltr">
                  {h}
                </code>
              ))}
            </div>
          )}
        </div>
      </Card>
      <ReplayNotice state={state} onChange={change} />

      <ServerCard
        title={t("Serveur NMEA 0183 (TCP)")}
        server={state.tcp}
        settingKey="tcp"
        onChange={change}
        lines={(_host, port) => hosts.map((h) => ({ label: t("Pour OpenCPN"), line: openCpnLine(h, port) }))}
      />
      <ServerCard
        title={t("Flux Signal K (TCP)")}
        server={state.signalk}
        settingKey="signalk"
        onChange={change}
        lines={(_host, port) => hosts.map((h) => ({ label: t("Pour un serveur Signal K"), line: signalKLine(h, port) }))}
      />
      <Card>
        <ToggleRow
          title={t("Signal K en diffusion UDP")}
          subtitle={t("Un message par datagramme, vers l'adresse de diffusion, pour une connexion Signal K en UDP")}
          checked={state.settings.signalk.udp.enabled}
          onChange={(on) => change({ signalk: { udp: { enabled: on } } })}
        />
      </Card>

      <SectionHeader title={t("Autres sorties")} />
      <Card>
        <div className="stack-8" data-output="udp">
          <OutputHeader
            title={t("Diffusion UDP")}
            active={state.udp.active}
            enabled={state.udp.enabled}
            failure={state.udp.failure}
            onToggle={(on) => change({ udp: { enabled: on } })}
          />
          {state.udp.destination && (
            <Metric label={t("Destination")} value={`${state.udp.destination.address}:${state.udp.destination.port}`} horizontal />
          )}
          <Metric label={t("Phrases envoyées")} value={String(state.udp.sentencesSent)} horizontal />
          <Failure text={state.udp.failure} />
        </div>
      </Card>
      <Card>
        <div className="stack-8" data-output="serial">
          <OutputHeader
            title={t("Port série virtuel")}
            active={state.serial.active}
            enabled={state.serial.enabled}
            failure={state.serial.failure}
            onToggle={(on) => change({ serial: { enabled: on } })}
          />
          {state.serial.path !== null && <Metric label={t("Chemin")} value={state.serial.path} horizontal />}
          <Metric label={t("Phrases envoyées")} value={String(state.serial.sentencesSent)} horizontal />
          <Failure text={state.serial.failure} />
        </div>
      </Card>

      <SectionHeader title={t("Annonce sur le réseau (mDNS)")} />
      <Discovery state={state} />
    </div>
  );
}
