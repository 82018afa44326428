// Firmware and storage figures, and one-click diagnostic commands whose
// replies show in the terminal.

import { quickCommands } from "../logic/protocol";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { fmt } from "./format";
import { Card, Metric, SectionHeader, ToggleRow } from "./widgets";
import { RecordingsSection } from "./Recording";

export function SystemScreen() {
  const { t } = useI18n();
  const system = useStore((s) => s.telemetry.system);
  const connection = useStore((s) => s.connection);
  const sendMessage = useStore((s) => s.sendMessage);
  const connected = connection.kind === "connected";
  const liveCharts = useStore((s) => s.liveCharts);
  const setLiveCharts = useStore((s) => s.setLiveCharts);

  return (
    <div className="details-column">
      <SectionHeader title={t("Antenne")} />
      <Card>
        <div className="stack-8">
          <Metric label={t("Firmware")} value={system.firmwareVersion} horizontal />
          <Metric label={t("Stockage utilisé")} value={fmt.bytes(system.flashUsed)} horizontal />
          <Metric label={t("Stockage libre")} value={fmt.bytes(system.flashFree)} horizontal />
        </div>
      </Card>
      <SectionHeader title={t("Maintenance et diagnostic")} />
      <Card>
        <p className="hint flush">{t("Commandes directes firmware — la réponse s'affiche dans la console.")}</p>
        <div className="quick-commands">
          {quickCommands.map((command) => (
            <button key={command} type="button" className="filter-chip" disabled={!connected} onClick={() => void sendMessage(command)}>
              {command}
            </button>
          ))}
        </div>
      </Card>
      <SectionHeader title={t("Affichage")} />
      <Card>
        <ToggleRow
          title={t("Courbes en direct")}
          subtitle={t("La dernière heure des mesures pour les courbes, la précision de la position et les temps de fix")}
          checked={liveCharts}
          onChange={setLiveCharts}
        />
      </Card>
      <RecordingsSection />
    </div>
  );
}
