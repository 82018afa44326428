// The antenna's firmware settings. Marks and chips show the configuration the
// antenna last reported: a click sends a command, and the mark moves only when
// the antenna's reply has been decoded.

import { attitudeRatesHz, positionRatesHz } from "../logic/protocol";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { CircleCheckIcon, CircleIcon, RefreshIcon } from "./icons";
import { Button, Card, Divider, Metric, SectionHeader } from "./widgets";

interface ChoiceRowProps {
  title: string;
  subtitle: string;
  selected: boolean;
  enabled: boolean;
  onClick: () => void;
}

export function ChoiceRow({ title, subtitle, selected, enabled, onClick }: ChoiceRowProps) {
  return (
    <button
      type="button"
      className={selected ? "choice-row selected" : "choice-row"}
      disabled={!enabled}
      aria-pressed={selected}
      onClick={onClick}
    >
      {selected ? <CircleCheckIcon size={18} /> : <CircleIcon size={18} />}
      <span>
        <span className="choice-title">{title}</span>
        <span className="choice-subtitle">{subtitle}</span>
      </span>
    </button>
  );
}

interface RateChipsProps {
  title: string;
  subtitle: string;
  rates: readonly number[];
  selected: number;
  enabled: boolean;
  onSelect: (hz: number) => void;
}

export function RateChips({ title, subtitle, rates, selected, enabled, onSelect }: RateChipsProps) {
  return (
    <div>
      <div className="rate-title">{title}</div>
      <div className="rate-subtitle">{subtitle}</div>
      <div className="rate-chips">
        {rates.map((hz) => (
          <button
            key={hz}
            type="button"
            className={hz === selected ? "filter-chip active" : "filter-chip"}
            disabled={!enabled}
            onClick={() => onSelect(hz)}
          >
            {`${hz} Hz`}
          </button>
        ))}
      </div>
    </div>
  );
}

export function SettingsScreen() {
  const { t, tText } = useI18n();
  const config = useStore((s) => s.deviceConfig);
  const connection = useStore((s) => s.connection);
  const refreshDeviceConfig = useStore((s) => s.refreshDeviceConfig);
  const setAttitudeFilter = useStore((s) => s.setAttitudeFilter);
  const setHeadingSource = useStore((s) => s.setHeadingSource);
  const setAttitudeRateHz = useStore((s) => s.setAttitudeRateHz);
  const setPositionRateHz = useStore((s) => s.setPositionRateHz);
  const resetFirmwareDefaults = useStore((s) => s.resetFirmwareDefaults);
  const connected = connection.kind === "connected";
  const yesNo = (b: boolean) => t(b ? "Oui" : "Non");

  return (
    <div className="details-column">
      <SectionHeader
        title={t("Configuration firmware")}
        action={
          <button type="button" className="filter-chip" disabled={!connected} onClick={() => void refreshDeviceConfig()}>
            <RefreshIcon size={12} />
            {t("Relire")}
          </button>
        }
      />
      <Card>
        <div className="stack-6">
          <Metric label={t("Version config")} value={config.version === null ? null : String(config.version)} horizontal />
          <Metric label={t("Chargée depuis la flash")} value={yesNo(config.loadedFromFlash)} horizontal />
          <Metric label={t("Écritures autorisées")} value={yesNo(config.writesEnabled)} horizontal />
        </div>
        {!connected && <p className="config-warning">{t("Connectez l'antenne pour lire et modifier la configuration.")}</p>}
      </Card>

      <SectionHeader title={t("FILTRES CAPTEURS")} />
      <Card>
        <ChoiceRow
          title={t("Filtre attitude dynamique")}
          subtitle={t("Réponse plus rapide roll/pitch")}
          selected={config.attitudeFilter === "dynamic"}
          enabled={connected}
          onClick={() => void setAttitudeFilter("dynamic")}
        />
        <Divider />
        <ChoiceRow
          title={t("Filtre attitude lissé")}
          subtitle={t("Sortie plus amortie")}
          selected={config.attitudeFilter === "smooth"}
          enabled={connected}
          onClick={() => void setAttitudeFilter("smooth")}
        />
      </Card>

      <SectionHeader title={t("SOURCE DE CAP")} />
      <Card>
        <ChoiceRow
          title={tText("ESKF gyro/mag/GNSS")}
          subtitle={t("Source marine filtrée")}
          selected={config.headingSource === "eskf"}
          enabled={connected}
          onClick={() => void setHeadingSource("eskf")}
        />
        <Divider />
        <ChoiceRow
          title={t("Magnétomètre direct")}
          subtitle={t("Cap magnétique compensé tilt")}
          selected={config.headingSource === "mag"}
          enabled={connected}
          onClick={() => void setHeadingSource("mag")}
        />
      </Card>

      <SectionHeader title={t("Cadences NMEA2000")} />
      <Card>
        <RateChips
          title={tText("Attitude (pitch/roll)")}
          subtitle="PGN 127257 · cap 127250 · heave 127252"
          rates={attitudeRatesHz}
          selected={config.attitudeRateHz}
          enabled={connected}
          onSelect={(hz) => void setAttitudeRateHz(hz)}
        />
        <Divider />
        <RateChips
          title={t("Position")}
          subtitle="PGN 129025 · COG/SOG 129026 · max 20 Hz (GNSS)"
          rates={positionRatesHz}
          selected={config.positionRateHz}
          enabled={connected}
          onSelect={(hz) => void setPositionRateHz(hz)}
        />
      </Card>

      <SectionHeader title={t("Maintenance")} />
      <Card>
        <p className="hint flush">{t("Réinitialise les réglages firmware (filtres, cadences, journalisation) aux valeurs d'usine.")}</p>
        <Button text={t("Réinitialiser les réglages firmware")} danger disabled={!connected} onClick={() => void resetFirmwareDefaults()} />
      </Card>
    </div>
  );
}
