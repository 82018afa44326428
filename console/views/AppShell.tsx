// The frame every screen lives in: the sidebar (brand, navigation, language,
// connection pill) and the scrolling content headed by the screen's title.
// Only the current screen exists; leaving one discards its local state.

import { Suspense, lazy, memo, startTransition, useCallback, useState, type ComponentType, type ReactNode } from "react";
import type { ConnectionState } from "../logic/store";
import { useI18n, languages } from "./i18n";
import { useStore } from "./storeContext";
import { connectionStatus } from "./statusColors";
import { detailNav, primaryNav, screenTitles, type Navigate, type ScreenId } from "./screens";
import {
  ArrowLeftIcon,
  BluetoothIcon,
  ChipIcon,
  ClipboardIcon,
  CompassIcon,
  GaugeIcon,
  GearIcon,
  GlobeIcon,
  InfoIcon,
  MagnetIcon,
  MapPinIcon,
  SatelliteIcon,
  TerminalIcon,
  type IconProps,
} from "./icons";
import { upper } from "./widgets";
import { DashboardScreen } from "./DashboardScreen";
import { useFirstCommitMark } from "./startupMarks";

// The dashboard is the first screen, so it is in the page's own script; every
// other screen is a script of its own, loaded the first time it is opened
// (from the program itself, in a few milliseconds). The page then starts
// with only the code of its first screen to read, and the charts, the
// terminal, the calibration and the rest cost nothing until they are used.
const ConnectionScreen = lazy(() => import("./ConnectionScreen").then((m) => ({ default: m.ConnectionScreen })));
const GnssScreen = lazy(() => import("./GnssScreen").then((m) => ({ default: m.GnssScreen })));
const AttitudeScreen = lazy(() => import("./AttitudeScreen").then((m) => ({ default: m.AttitudeScreen })));
const ConsoleScreen = lazy(() => import("./ConsoleScreen").then((m) => ({ default: m.ConsoleScreen })));
const RtkScreen = lazy(() => import("./RtkScreen").then((m) => ({ default: m.RtkScreen })));
const MagScreen = lazy(() => import("./MagScreen").then((m) => ({ default: m.MagScreen })));
const CommissioningScreen = lazy(() => import("./CommissioningScreen").then((m) => ({ default: m.CommissioningScreen })));
const SettingsScreen = lazy(() => import("./SettingsScreen").then((m) => ({ default: m.SettingsScreen })));
const SystemScreen = lazy(() => import("./SystemScreen").then((m) => ({ default: m.SystemScreen })));
const AboutScreen = lazy(() => import("./AboutScreen").then((m) => ({ default: m.AboutScreen })));
const SharingScreen = lazy(() => import("./SharingScreen").then((m) => ({ default: m.SharingScreen })));

const NAV_ICONS: Partial<Record<ScreenId, ComponentType<IconProps>>> = {
  dashboard: GaugeIcon,
  console: TerminalIcon,
  gnss: MapPinIcon,
  attitude: CompassIcon,
  mag: MagnetIcon,
  commissioning: ClipboardIcon,
  rtk: SatelliteIcon,
  sharing: GlobeIcon,
  settings: GearIcon,
  system: ChipIcon,
  about: InfoIcon,
};

function Brand() {
  const [broken, setBroken] = useState(false);
  return (
    <div className="brand">
      <img src="/logo_light.png" alt="Corvel Stelo" className={broken ? "broken" : undefined} onError={() => setBroken(true)} />
    </div>
  );
}

interface SidebarProps {
  current: ScreenId;
  connection: ConnectionState;
  recording: boolean;
  /** A recording is open as the source: nothing reaches an antenna. */
  replaying: boolean;
  navigate: Navigate;
}

const Sidebar = memo(function Sidebar({ current, connection, recording, replaying, navigate }: SidebarProps) {
  const { t, lang, setLang } = useI18n();
  const status = connectionStatus(connection);
  const navButton = (id: ScreenId, sub: boolean) => {
    const Icon = NAV_ICONS[id]!;
    let className = sub ? "nav-item sub" : "nav-item";
    if (id === current) className += " active";
    return (
      <button key={id} type="button" className={className} data-screen={id} onClick={() => navigate(id)}>
        <Icon size={16} />
        <span>{t(screenTitles[id])}</span>
      </button>
    );
  };
  return (
    <nav className="sidebar">
      <Brand />
      {primaryNav.map((id) => navButton(id, false))}
      <div className="section-header">{t("DÉTAILS")}</div>
      {detailNav.map((id) => navButton(id, true))}
      <div className="spacer" />
      <label className="lang-row" title={t("Langue")}>
        <GlobeIcon size={14} />
        <select value={lang} onChange={(e) => setLang(e.target.value)} aria-label={t("Langue")}>
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="conn-pill" onClick={() => navigate("connection")}>
        <span className="conn-dot" style={{ background: status.color }} />
        <BluetoothIcon size={14} />
        <span>{upper(t(status.label))}</span>
        {recording && (
          <span className="rec-mark" title={t("Enregistrement en cours")} aria-label={t("Enregistrement en cours")}>
            REC
          </span>
        )}
        {replaying && (
          <span className="rec-mark replay-mark" title={t("Lecture d'un enregistrement")} aria-label={t("Lecture d'un enregistrement")}>
            ▶
          </span>
        )}
      </button>
    </nav>
  );
});

function CurrentScreen({ screen, navigate }: { screen: ScreenId; navigate: Navigate }): ReactNode {
  switch (screen) {
    case "dashboard":
      return <DashboardScreen navigate={navigate} />;
    case "connection":
      return <ConnectionScreen />;
    case "gnss":
      return <GnssScreen />;
    case "attitude":
      return <AttitudeScreen />;
    case "console":
      return <ConsoleScreen />;
    case "rtk":
      return <RtkScreen />;
    case "mag":
      return <MagScreen />;
    case "commissioning":
      return <CommissioningScreen />;
    case "settings":
      return <SettingsScreen />;
    case "system":
      return <SystemScreen />;
    case "about":
      return <AboutScreen />;
    case "sharing":
      return <SharingScreen />;
  }
}

export function AppShell() {
  useFirstCommitMark();
  const { t } = useI18n();
  const connection = useStore((s) => s.connection);
  const recording = useStore((s) => s.recording.active);
  const replaying = useStore((s) => s.replay !== null);
  const [screen, setScreen] = useState<ScreenId>("dashboard");
  // A transition: the screen being left stays in place until the new one's
  // script is in (the first visit only), rather than the page going blank.
  const navigate = useCallback<Navigate>((id) => startTransition(() => setScreen(id)), []);
  return (
    <div className="shell">
      <Sidebar current={screen} connection={connection} recording={recording} replaying={replaying} navigate={navigate} />
      <main className="content">
        <h2 className="screen-title">
          {screen !== "dashboard" && (
            <button
              type="button"
              className="back-button"
              title={t("Retour")}
              aria-label={t("Retour")}
              onClick={() => setScreen("dashboard")}
            >
              <ArrowLeftIcon size={16} />
            </button>
          )}
          <span>{upper(t(screenTitles[screen]))}</span>
        </h2>
        <Suspense fallback={null}>
          <CurrentScreen key={screen} screen={screen} navigate={navigate} />
        </Suspense>
      </main>
    </div>
  );
}
