// Who makes the application and how to reach them. The maker's texts are
// not translated; the notice of an address that could not be opened is.

import { useState } from "react";
import { invoke } from "../logic/bridge";
import { writeClipboard } from "./ConsoleScreen";
import { useI18n } from "./i18n";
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

/** Asks the host to open an address in the desktop's default application.
 *  Resolves to null once it is handed over, else to the host's reason. The
 *  page cannot open it itself: the shell shows nothing but the console. */
export async function openExternal(url: string): Promise<string | null> {
  try {
    await invoke("open_url", { url });
    return null;
  } catch (error) {
    return typeof error === "string" && error !== "" ? error : String(error);
  }
}

/** What the user copies or types elsewhere: an e-mail address without its scheme. */
export function addressOf(url: string): string {
  return url.startsWith("mailto:") ? url.slice("mailto:".length) : url;
}

interface OpenFailure {
  url: string;
  reason: string;
}

/** Tells why an address did not open and hands the user the address to copy. */
function OpenFailureNotice({ failure, onClose }: { failure: OpenFailure; onClose: () => void }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  const address = addressOf(failure.url);
  return (
    <div className="about-failure" role="alert">
      <strong className="about-failure-title">{t("Impossible d'ouvrir l'adresse")}</strong>
      <span className="about-failure-reason">{failure.reason}</span>
      <span className="hint">{t("Copiez-la pour l'ouvrir vous-même :")}</span>
      <div className="about-failure-row">
        <input
          className="about-failure-address"
          readOnly
          dir="ltr"
          value={address}
          aria-label={t("Adresse")}
          onFocus={(e) => e.currentTarget.select()}
        />
        <button
          type="button"
          className="filter-chip"
          onClick={() => {
            void writeClipboard(address).then(() => setCopied(true));
          }}
        >
          {copied ? t("Copié") : t("Copier")}
        </button>
        <button type="button" className="filter-chip" onClick={onClose}>
          {t("Fermer")}
        </button>
      </div>
    </div>
  );
}

export function AboutScreen() {
  const firmwareVersion = useStore((s) => s.telemetry.system.firmwareVersion);
  const year = new Date().getFullYear();
  const [failure, setFailure] = useState<OpenFailure | null>(null);
  const open = (url: string) => {
    setFailure(null);
    void openExternal(url).then((reason) => {
      if (reason !== null) setFailure({ url, reason });
    });
  };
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
        <button type="button" className="about-link" onClick={() => open(MAKER_SITE)}>
          <GlobeIcon size={16} />
          <span className="about-link-text">
            <span className="about-link-label">SITE WEB</span>
            <strong className="about-link-value">{MAKER_SITE.replace(/^https:\/\//, "")}</strong>
          </span>
        </button>
        <Divider />
        <button type="button" className="about-link" onClick={() => open(`mailto:${MAKER_EMAIL}`)}>
          <MailIcon size={16} />
          <span className="about-link-text">
            <span className="about-link-label">CONTACT</span>
            <strong className="about-link-value">{MAKER_EMAIL}</strong>
          </span>
        </button>
        {failure && <OpenFailureNotice key={failure.url} failure={failure} onClose={() => setFailure(null)} />}
      </Card>
      <p
        className="hint about-notice"
        dir="ltr"
      >{`© ${year} ${MAKER_NAME} — Corvel Stelo, antenne GNSS marine et son logiciel de contrôle`}</p>
    </div>
  );
}
