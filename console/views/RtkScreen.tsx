// The correction service: stream state and counters, the provider catalogue,
// the caster form and its options. Every keystroke is stored at once.

import { findProvider, ntripProviders, portFromText, selectProvider, type RtkSettings } from "../logic/rtkSettings";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { formatCorrectionAge, formatRtkBytes } from "./format";
import { rtkStatus } from "./statusColors";
import { Button, Card, Divider, Metric, SectionHeader, StatusMetric, ToggleRow, upper } from "./widgets";
import { MountpointBrowser } from "./MountpointBrowser";
import { FixTimesCard } from "./FixTimesCard";
import { CorrectionCharts } from "./LiveCharts";
import { CorrectionAgeMetrics, DataUsedMetrics, RestartCountdown } from "./CorrectionHealth";

export const CASTER_PLACEHOLDER = "caster.example.net";

export function RtkScreen() {
  const { t, tText } = useI18n();
  const rtkSettings = useStore((s) => s.rtkSettings);
  const rtkState = useStore((s) => s.rtkState);
  const connection = useStore((s) => s.connection);
  const setRtkSettings = useStore((s) => s.setRtkSettings);
  const rtkTest = useStore((s) => s.rtkTest);
  const rtkStart = useStore((s) => s.rtkStart);
  const rtkStop = useStore((s) => s.rtkStop);
  const rtkBrowse = useStore((s) => s.rtkBrowse);
  const provider = findProvider(rtkSettings.providerId);
  const connected = connection.kind === "connected";
  const restartPending = rtkState.kind === "error" && rtkState.restart !== undefined;
  const busy = rtkState.kind === "streaming" || rtkState.kind === "connecting" || restartPending;
  const testing = rtkState.kind === "testing";
  const status = rtkStatus(rtkState);

  const edit = <K extends keyof RtkSettings>(key: K, value: RtkSettings[K]) => setRtkSettings({ ...rtkSettings, [key]: value });
  const optional = (required: boolean | undefined) => (required === false ? t(" (OPTIONNEL)") : "");

  return (
    <div className="details-column">
      <SectionHeader title={t("État de la correction")} />
      <Card>
        <StatusMetric label="RTK" status={t(status.label)} color={status.color} horizontal />
        {rtkState.kind === "streaming" && (
          <>
            <Divider />
            <div className="stack-6">
              <Metric label={t("Corrections reçues")} value={formatRtkBytes(rtkState.correctionsBytes)} horizontal />
              <Metric label={t("Injectées vers l'antenne")} value={formatRtkBytes(rtkState.forwardedBytes)} horizontal />
              <Metric label={t("GGA envoyées")} value={String(rtkState.ggaSentCount)} horizontal />
              <Metric label={t("Âge RTCM")} value={formatCorrectionAge(rtkState.lastCorrectionAgeMs)} horizontal />
              {rtkState.crcErrors > 0 && <Metric label={t("Erreurs CRC")} value={String(rtkState.crcErrors)} horizontal />}
              <CorrectionAgeMetrics />
            </div>
          </>
        )}
        {rtkState.kind === "error" && <p className="note error">{rtkState.message}</p>}
        {rtkState.kind === "error" && rtkState.restart && <RestartCountdown restart={rtkState.restart} />}
        {rtkState.kind === "success" && <p className="note success">{rtkState.message}</p>}
        {!connected && <p className="note warning">{t("Antenne non connectée : les corrections ne pourront pas être injectées.")}</p>}
        <div className="actions">
          <Button text={t("Tester la connexion")} ghost disabled={busy || testing} onClick={() => void rtkTest()} />
          {busy ? (
            <Button text={t("Arrêter le flux")} danger onClick={() => void rtkStop().catch(() => undefined)} />
          ) : (
            <Button text={t("Démarrer le flux")} disabled={testing} onClick={() => void rtkStart()} />
          )}
        </div>
      </Card>

      <DataUsedMetrics />

      <FixTimesCard />
      <CorrectionCharts />

      <SectionHeader title={t("Prestataire")} />
      <Card>
        <select
          className="provider-select"
          value={rtkSettings.providerId}
          onChange={(e) => setRtkSettings(selectProvider(rtkSettings, e.target.value))}
          aria-label={t("Prestataire")}
        >
          {ntripProviders.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <p className="hint">{tText(provider.description)}</p>
        <ul className="requirements">
          {provider.requirements.map((r) => (
            <li key={r}>{tText(r)}</li>
          ))}
        </ul>
      </Card>

      <SectionHeader title={t("Caster NTRIP")} />
      <Card>
        <div className="conn-form">
          <div className="field wide">
            <label htmlFor="rtk-host">{t("SERVEUR (HOST)")}</label>
            <input
              id="rtk-host"
              type="text"
              value={rtkSettings.host}
              spellCheck={false}
              placeholder={CASTER_PLACEHOLDER}
              onChange={(e) => edit("host", e.target.value)}
            />
          </div>
          <div className="field">
            <label htmlFor="rtk-port">{upper(t("Port"))}</label>
            <input
              id="rtk-port"
              className="port-input"
              type="text"
              inputMode="numeric"
              value={String(rtkSettings.port)}
              onChange={(e) => edit("port", portFromText(e.target.value))}
            />
          </div>
          <div className="field">
            <label htmlFor="rtk-mount">{t("MOUNTPOINT")}</label>
            <input
              id="rtk-mount"
              className="mountpoint-input"
              type="text"
              value={rtkSettings.mountPoint}
              spellCheck={false}
              placeholder="AUTO"
              onChange={(e) => edit("mountPoint", e.target.value)}
            />
          </div>
          <Button text={t("Parcourir")} ghost disabled={rtkSettings.host.trim() === ""} onClick={() => void rtkBrowse()} />
        </div>
        <MountpointBrowser />
        <Divider />
        <div className="conn-form">
          <div className="field wide">
            <label htmlFor="rtk-user">{t("IDENTIFIANT") + optional(provider.requiresUsername)}</label>
            <input
              id="rtk-user"
              type="text"
              value={rtkSettings.username}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => edit("username", e.target.value)}
            />
          </div>
          <div className="field wide">
            <label htmlFor="rtk-password">{t("MOT DE PASSE") + optional(provider.requiresPassword)}</label>
            <input
              id="rtk-password"
              type="password"
              value={rtkSettings.password}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => edit("password", e.target.value)}
            />
          </div>
        </div>
      </Card>

      <SectionHeader title={t("Options")} />
      <Card>
        <ToggleRow
          title={t("Envoyer la position GGA")}
          subtitle={t("Requis pour les mountpoints réseau (VRS / NEAR)")}
          checked={rtkSettings.sendNmeaGga}
          onChange={(v) => edit("sendNmeaGga", v)}
        />
        <Divider />
        <ToggleRow
          title={t("Connexion TLS")}
          subtitle={t("Chiffrement si le caster le prend en charge")}
          checked={rtkSettings.useTls}
          onChange={(v) => edit("useTls", v)}
        />
        <Divider />
        <ToggleRow
          title={t("Démarrage automatique")}
          subtitle={t("Lancer le flux RTK dès que l'antenne est connectée")}
          checked={rtkSettings.autoStart}
          onChange={(v) => edit("autoStart", v)}
        />
      </Card>
      <p className="hint">{t("Le trafic NTRIP/RTCM détaillé est visible dans le Terminal, filtre « RTK ».")}</p>
    </div>
  );
}
