// The terminal: every line the antenna sent and every command sent to it,
// filtered by kind, with follow/pause, counts, copy and clear; the correction
// traffic in its own view; and a command field.

import { memo, useState } from "react";
import { useI18n } from "./i18n";
import { useStore, useStoreState } from "./storeContext";
import { connectionStatus, trafficDirectionColor } from "./statusColors";
import { CopyIcon, SendIcon, TrashIcon } from "./icons";
import { StatusChip, upper } from "./widgets";
import { LOG_ROW_HEIGHT, VirtualLog } from "./VirtualLog";
import { useJumpScroll } from "./jumpScroll";
import { RecordButton } from "./Recording";
import {
  TERMINAL_FILTERS,
  copyTextOfLines,
  copyTextOfTraffic,
  incrementalLines,
  type TerminalFilter,
  type TerminalLine,
  type TrafficLine,
} from "./terminalLines";

const ConsoleLine = memo(function ConsoleLine({ line, top }: { line: TerminalLine; top: number }) {
  return (
    <div className={line.isSent ? "console-line sent" : "console-line"} style={{ top }}>
      <span className="ts">{line.timestamp}</span>
      <span className="text">{line.text}</span>
    </div>
  );
});

const TrafficLineView = memo(function TrafficLineView({ entry, top }: { entry: TrafficLine; top: number }) {
  return (
    <div className="console-line" style={{ top }}>
      <span className="ts">{entry.timestamp}</span>
      <span className="dir" style={{ color: trafficDirectionColor(entry.direction) }}>
        {entry.direction}
      </span>
      <span className="text">{entry.text}</span>
    </div>
  );
});

/** Puts text on the clipboard; a failure is silent. */
export async function writeClipboard(text: string): Promise<void> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    /* fall back below */
  }
  // Pages served from a scheme the engine does not count as secure have no
  // asynchronous clipboard; the older copy command still works there.
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } catch {
    /* nothing to tell the user */
  }
  area.remove();
}

/**
 * The command field, a component of its own: the log redraws with every
 * frame of a stream, and the field's props would change each time (new
 * handlers), which makes React write its attributes again.
 */
const CommandField = memo(function CommandField({
  connected,
  sendMessage,
}: {
  connected: boolean;
  sendMessage: (text: string) => Promise<unknown>;
}) {
  const { t } = useI18n();
  const [command, setCommand] = useState("");
  const send = () => {
    if (command.trim() === "") return;
    void sendMessage(command);
    setCommand("");
  };
  return (
    <div className="console-input">
      <input
        type="text"
        value={command}
        spellCheck={false}
        placeholder={t("Commande, ex : INFO")}
        onChange={(e) => setCommand(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") send();
        }}
      />
      <button type="button" className="btn primary" disabled={!connected} onClick={send}>
        <SendIcon size={15} /> {upper(t("Envoyer"))}
      </button>
    </div>
  );
});

const NO_LINES: readonly TerminalLine[] = [];
const NO_TRAFFIC: readonly TrafficLine[] = [];

/**
 * The log itself: a stream changes the buffer on every frame, mostly with
 * lines the filter leaves out or a flooded log holds back; the log then has
 * the same props and is not drawn again.
 */
const Log = memo(function Log({
  lines,
  traffic,
  following,
  followKey,
  emptyText,
}: {
  /** The terminal's lines, or null for the correction traffic. */
  lines: readonly TerminalLine[] | null;
  traffic: readonly TrafficLine[];
  following: boolean;
  followKey: string;
  emptyText: string;
}) {
  return (
    <VirtualLog
      className="console-output"
      count={lines ? lines.length : traffic.length}
      following={following}
      followKey={followKey}
      renderRow={(i, top) => (lines ? <ConsoleLine line={lines[i]} top={top} /> : <TrafficLineView entry={traffic[i]} top={top} />)}
      empty={<p className="console-empty">{emptyText}</p>}
    />
  );
});

export function ConsoleScreen() {
  const { t } = useI18n();
  const readState = useStoreState();
  const [filter, setFilter] = useState<TerminalFilter>("Stelo");
  const [following, setFollowing] = useState(true);
  const [snapshot, setSnapshot] = useState<readonly TerminalLine[]>([]);
  const rtkView = filter === "RTK";
  // A stream changes the buffer on every frame, mostly with lines the filter
  // leaves out: the screen picks the lines of its filter from the store (kept
  // up to date from the new lines alone) and redraws only when they change.
  const [liveLines] = useState(incrementalLines);
  const [pausedLines] = useState(incrementalLines);
  const live = useStore((s) => (following && !rtkView ? liveLines(filter, s.consoleMessages) : NO_LINES));
  const bufferLength = useStore((s) => s.consoleMessages.length);
  const rtkTraffic = useStore((s) => (rtkView ? s.rtkTraffic : NO_TRAFFIC));
  const connection = useStore((s) => s.connection);
  const sendMessage = useStore((s) => s.sendMessage);
  const clearConsole = useStore((s) => s.clearConsole);
  const clearRtkTraffic = useStore((s) => s.clearRtkTraffic);

  const sourceLength = following ? bufferLength : snapshot.length;
  const filtered = rtkView ? NO_LINES : following ? live : pausedLines(filter, snapshot);
  // The window's height bounds the rows the log can have in sight.
  const rowsInSight = Math.ceil(window.innerHeight / LOG_ROW_HEIGHT);
  const shown = useJumpScroll(filtered, `${filter}:${following}`, rowsInSight);
  const shownCount = rtkView ? rtkTraffic.length : shown.length;
  const lastId = rtkView ? rtkTraffic[rtkTraffic.length - 1]?.id : shown[shown.length - 1]?.id;
  const link = connectionStatus(connection);
  const connected = connection.kind === "connected";

  const toggleFollowing = () => {
    if (following) setSnapshot([...readState().consoleMessages]);
    else setSnapshot([]);
    setFollowing(!following);
  };

  const copy = () => {
    void writeClipboard(rtkView ? copyTextOfTraffic(rtkTraffic) : copyTextOfLines(shown));
  };

  const clear = () => {
    if (rtkView) {
      clearRtkTraffic();
    } else {
      setSnapshot([]);
      clearConsole();
    }
  };

  const count = rtkView ? `${rtkTraffic.length} ${t("lignes")}` : `${shown.length}/${sourceLength} ${t("lignes")}`;

  // Follow the newest line. The last id is watched as well as the count: once
  // the buffer is full the count stays put while lines keep arriving.
  const followKey = `${filter}:${shownCount}:${lastId}`;
  const emptyText = rtkView ? "Aucun trafic RTK." : sourceLength > 0 ? "Aucune ligne pour ce filtre." : "Aucune donnée reçue.";

  return (
    <div className="console-screen">
      <div className="console-toolbar">
        {TERMINAL_FILTERS.map((f) => (
          <button key={f} type="button" className={f === filter ? "filter-chip active" : "filter-chip"} onClick={() => setFilter(f)}>
            {f === "Tout" ? t("Tout") : f}
          </button>
        ))}
        <button
          type="button"
          className={following ? "filter-chip active follow-chip" : "filter-chip follow-chip"}
          onClick={toggleFollowing}
        >
          {t(following ? "Suivi" : "Pause")}
        </button>
        <span className="console-count">{count}</span>
        <button type="button" className="filter-chip" title={t("Copier")} aria-label={t("Copier")} onClick={copy}>
          <CopyIcon size={13} />
        </button>
        <button type="button" className="filter-chip" title={t("Effacer")} aria-label={t("Effacer")} onClick={clear}>
          <TrashIcon size={13} />
        </button>
        <RecordButton />
        <StatusChip status={t(link.label)} color={link.color} />
      </div>
      <Log lines={rtkView ? null : shown} traffic={rtkTraffic} following={following} followKey={followKey} emptyText={t(emptyText)} />
      <CommandField connected={connected} sendMessage={sendMessage} />
    </div>
  );
}
