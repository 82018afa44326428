// Who makes the application and how to reach them. Nothing here is translated.

import { invoke } from "../logic/bridge";
import { useStore } from "./storeContext";
import { GlobeIcon, MailIcon } from "./icons";
import { Card, Divider, Metric, SectionHeader } from "./widgets";

export const APP_VERSION = __APP_VERSION__;
export const MAKER_NAME = "Corvel Zode";
export const MAKER_SITE = "https://corvel.fr";
export const MAKER_EMAIL = "support@corvel.fr";

/** The desktop shell the console runs in, as far as the page can tell. */
export function platformName(userAgent: string): string {
  return /Windows/i.test(userAgent) ? "Windows (Microsoft Edge WebView2)" : "Linux (GTK 3 + WebKitGTK)";
}

/** Asks the host to open an address in the default application; the page opens it itself if that fails. */
export async function openExternal(url: string): Promise<void> {
  try {
    await invoke("open_url", { url });
  } catch {
    try {
      window.open(url, "_blank", "noopener");
    } catch {
      /* nothing to tell the user */
    }
  }
}

export function AboutScreen() {
  const firmwareVersion = useStore((s) => s.telemetry.system.firmwareVersion);
  const year = new Date().getFullYear();
  return (
    <div className="details-column">
      <SectionHeader title="Application" />
      <Card>
        <Metric label="Version" value={APP_VERSION} horizontal />
        <div className="gap-8" />
        <Metric label="Application" value="Corvel Stelo Videvuz" horizontal />
        <div className="gap-8" />
        <Metric label="Plateforme" value={platformName(navigator.userAgent)} horizontal />
        <Divider />
        <Metric label="Firmware antenne" value={firmwareVersion} horizontal />
      </Card>
      <SectionHeader title={MAKER_NAME} />
      <Card>
        <button type="button" className="about-link" onClick={() => void openExternal(MAKER_SITE)}>
          <GlobeIcon size={16} />
          <span className="about-link-text">
            <span className="about-link-label">SITE WEB</span>
            <strong className="about-link-value">{MAKER_SITE.replace(/^https:\/\//, "")}</strong>
          </span>
        </button>
        <Divider />
        <button type="button" className="about-link" onClick={() => void openExternal(`mailto:${MAKER_EMAIL}`)}>
          <MailIcon size={16} />
          <span className="about-link-text">
            <span className="about-link-label">CONTACT</span>
            <strong className="about-link-value">{MAKER_EMAIL}</strong>
          </span>
        </button>
      </Card>
      <p className="hint about-notice" dir="ltr">{`© ${year} ${MAKER_NAME} — Corvel Stelo, antenne GNSS marine et son logiciel de contrôle`}</p>
    </div>
  );
}
