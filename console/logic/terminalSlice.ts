// The store's terminal: the lines sent to and received from the antenna, the
// correction traffic, and the notices the store writes there. Lines added
// between two publications wait in a buffer and reach the state together.

import { failureText } from "./hostPayloads";
import type { SerialTransport } from "./serialTransport";
import type { StoreCore } from "./storeCore";
import {
  MAX_CONSOLE_MESSAGES,
  MAX_RTK_TRAFFIC,
  NOTICE_PREFIX,
  type AppActions,
  type AppValues,
  type ConsoleMessage,
  type RtkTrafficEntry,
} from "./storeState";

function twoDigits(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

/** "hh:mm:ss" in local time; a chunk's lines share their second, so the text is kept. */
class WallClock {
  private second = Number.NaN;
  private text = "";

  textAt(ms: number): string {
    const second = Math.floor(ms / 1000);
    if (second !== this.second) {
      const d = new Date(ms);
      this.second = second;
      this.text = `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`;
    }
    return this.text;
  }
}

function keepLast<T>(current: readonly T[], added: readonly T[], limit: number): T[] {
  if (added.length >= limit) return added.slice(added.length - limit);
  const keep = Math.max(0, current.length + added.length - limit);
  const next = current.slice(keep);
  for (const item of added) next.push(item);
  return next;
}

export class TerminalSlice {
  private pendingMessages: ConsoleMessage[] = [];
  private pendingTraffic: RtkTrafficEntry[] = [];
  private readonly clock = new WallClock();
  private messageCounter = 0;
  private trafficCounter = 0;

  constructor(
    private readonly core: StoreCore,
    private readonly transport: SerialTransport,
  ) {
    core.beforePublish = () => this.takePending();
  }

  static initialValues(): Pick<AppValues, "bytesSent" | "bytesReceived" | "consoleMessages" | "rtkTraffic"> {
    return { bytesSent: 0, bytesReceived: 0, consoleMessages: [], rtkTraffic: [] };
  }

  actions(): Pick<AppActions, "sendMessage" | "clearConsole" | "clearRtkTraffic"> {
    return {
      sendMessage: (text) => this.send(text),
      clearConsole: () => {
        this.pendingMessages = [];
        this.core.setState({ consoleMessages: [] });
      },
      clearRtkTraffic: () => {
        this.pendingTraffic = [];
        this.core.setState({ rtkTraffic: [] });
      },
    };
  }

  appendConsoleMessage(text: string, isSent: boolean): void {
    this.pendingMessages.push({ id: ++this.messageCounter, text, timestamp: this.clock.textAt(this.core.now()), isSent });
    this.core.publish();
  }

  appendRtkTraffic(direction: string, text: string): void {
    this.pendingTraffic.push({ id: ++this.trafficCounter, direction, text, timestamp: this.clock.textAt(this.core.now()) });
    this.core.publish();
  }

  /** "— cause : text", the cause already translated. */
  notice(cause: string, text: string): void {
    this.appendConsoleMessage(`${NOTICE_PREFIX}${cause} : ${text}`, false);
  }

  /** Sends one line to the antenna and shows it; a failure becomes a notice. */
  async send(text: string): Promise<void> {
    const line = typeof text === "string" ? text.trim() : "";
    if (line === "") return;
    try {
      await this.transport.sendLine(line);
    } catch (reason) {
      this.notice(this.core.t("Envoi impossible"), failureText(reason));
      return;
    }
    this.core.batch(() => {
      this.core.setState({ bytesSent: this.transport.bytesSent });
      this.appendConsoleMessage(line, true);
    });
  }

  private takePending(): Partial<AppValues> | null {
    if (this.pendingMessages.length === 0 && this.pendingTraffic.length === 0) return null;
    const state = this.core.state;
    const patch: Partial<AppValues> = {};
    if (this.pendingMessages.length > 0) {
      patch.consoleMessages = keepLast(state.consoleMessages, this.pendingMessages, MAX_CONSOLE_MESSAGES);
      this.pendingMessages = [];
    }
    if (this.pendingTraffic.length > 0) {
      patch.rtkTraffic = keepLast(state.rtkTraffic, this.pendingTraffic, MAX_RTK_TRAFFIC);
      this.pendingTraffic = [];
    }
    return patch;
  }
}
