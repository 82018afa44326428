// The store's link to the antenna: the port list and Bluetooth, the chosen
// port and speed, connecting and disconnecting, the host's link states and
// the automatic reconnection after a lost link.

import { failureText, type SerialPortInfo, type SerialStatePayload } from "./hostPayloads";
import { isReplayPort } from "./recordings";
import type { SerialTransport } from "./serialTransport";
import type { StoreCore } from "./storeCore";
import {
  DEFAULT_BAUD_RATE,
  NOTICE_PREFIX,
  RECONNECT_ATTEMPTS,
  RECONNECT_DELAY_MS,
  STORAGE_KEYS,
  type AppActions,
  type AppValues,
  type ConnectionState,
} from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

interface ReconnectJob {
  cancelled: boolean;
}

/** What the rest of the store does as a port opens, when the link comes up and when it goes. */
export interface LinkListener {
  /** A port is about to open (`replay`: a recording): what the last one gave is dropped. */
  opening(replay: boolean): void;
  linkUp(): void;
  linkLost(): void;
}

type ConnectionValues = Pick<AppValues, "connection" | "ports" | "bluetooth" | "selectedPort" | "baudRate" | "autoReconnect">;

export class ConnectionSlice {
  private reconnectJob: ReconnectJob | null = null;
  private userDisconnected = false;
  /** The port remembered by an earlier run, read once at creation. */
  readonly storedPort: string;
  listener: LinkListener | null = null;

  constructor(
    private readonly core: StoreCore,
    private readonly transport: SerialTransport,
    private readonly terminal: TerminalSlice,
  ) {
    this.storedPort = core.read(STORAGE_KEYS.port) ?? "";
  }

  initialValues(): ConnectionValues {
    const baud = Number(this.core.read(STORAGE_KEYS.baud));
    return {
      connection: { kind: "disconnected" },
      ports: [],
      bluetooth: null,
      selectedPort: this.storedPort,
      baudRate: Number.isFinite(baud) && baud !== 0 ? baud : DEFAULT_BAUD_RATE,
      autoReconnect: this.core.read(STORAGE_KEYS.autoReconnect) === "1",
    };
  }

  actions(): Pick<
    AppActions,
    | "setSelectedPort"
    | "setBaudRate"
    | "setAutoReconnect"
    | "refreshPorts"
    | "bluetoothPowerOn"
    | "openBluetoothSettings"
    | "connect"
    | "disconnect"
  > {
    const { core } = this;
    return {
      setSelectedPort: (name) => {
        core.setState({ selectedPort: name });
        // A recording is never the port to reopen at the next start.
        if (!isReplayPort(name)) core.write(STORAGE_KEYS.port, name);
      },
      setBaudRate: (n) => {
        core.setState({ baudRate: n });
        core.write(STORAGE_KEYS.baud, String(n));
      },
      setAutoReconnect: (on) => {
        core.setState({ autoReconnect: on });
        core.write(STORAGE_KEYS.autoReconnect, on ? "1" : "0");
      },
      refreshPorts: () => this.refreshPorts(),
      bluetoothPowerOn: async () => {
        try {
          await this.transport.bluetoothPowerOn();
        } catch (reason) {
          this.terminal.notice(core.t("Bluetooth"), failureText(reason));
        }
        await this.refreshPorts();
      },
      openBluetoothSettings: async () => {
        try {
          await this.transport.openBluetoothSettings();
        } catch (reason) {
          this.terminal.notice(core.t("Bluetooth"), failureText(reason));
        }
      },
      connect: (portName) => this.connect(portName),
      disconnect: async () => {
        this.userDisconnected = true;
        this.cancelReconnection();
        await this.transport.disconnect();
      },
    };
  }

  /** True while the open source is a recording rather than the antenna. */
  replaying(): boolean {
    const state = this.core.state;
    const c = state.connection;
    const port = c.kind === "connected" || c.kind === "connecting" ? c.portName : state.selectedPort;
    return isReplayPort(port);
  }

  async refreshPorts(): Promise<void> {
    let ports: SerialPortInfo[];
    try {
      ports = await this.transport.listPorts();
    } catch (reason) {
      this.terminal.notice(this.core.t("Ports indisponibles"), failureText(reason));
      return;
    }
    // A host without Bluetooth support has nothing to add.
    const bluetooth = await this.transport.bluetoothStatus().catch(() => null);
    this.core.batch(() => {
      this.core.setState({ ports, bluetooth });
      if (this.core.state.selectedPort === "" && ports.length > 0) this.core.state.setSelectedPort(ports[0].name);
    });
  }

  /** Opens `portName`, or the chosen port. */
  async connect(portName?: string): Promise<void> {
    const { core } = this;
    // A screen may hand its click event over; only a text names a port.
    const given = typeof portName === "string" && portName !== "" ? portName : null;
    const port = given ?? core.state.selectedPort;
    if (!port) return;
    core.batch(() => {
      if (given !== null) core.state.setSelectedPort(given);
      this.userDisconnected = false;
      this.cancelReconnection();
      this.listener?.opening(isReplayPort(port));
    });
    try {
      await this.transport.connect(port, core.state.baudRate);
    } catch (reason) {
      const text = failureText(reason);
      core.batch(() => {
        // The host's "error" event may have come first, with why the port
        // was refused: keep that.
        const now = core.state.connection;
        const kept = now.kind === "error" && now.message === text && now.access !== undefined;
        if (!kept) core.setState({ connection: { kind: "error", message: text } });
        this.terminal.notice(core.t("Connexion impossible"), text);
      });
    }
  }

  handleSerialState(payload: SerialStatePayload): void {
    this.core.batch(() => this.applySerialState(payload));
  }

  /** Stops a running reconnection (the store is going away). */
  dispose(): void {
    this.cancelReconnection();
  }

  private applySerialState(payload: SerialStatePayload): void {
    const { core } = this;
    const { state, message } = payload;
    const job = this.reconnectJob;
    const before = core.state.connection;
    if (state === "connected") {
      if (job) {
        // The link is back: the job's control ends here, and it must not try again.
        job.cancelled = true;
        this.reconnectJob = null;
      }
      core.setState({
        connection: { kind: "connected", portName: core.state.selectedPort, baudRate: core.state.baudRate },
      });
      this.listener?.linkUp();
    } else {
      if (before.kind === "connected") this.listener?.linkLost();
    }
    if (state !== "connected" && !job) {
      if (state === "connecting") {
        core.setState({ connection: { kind: "connecting", portName: core.state.selectedPort } });
      } else if (state === "disconnected") {
        core.setState({ connection: { kind: "disconnected" } });
      } else if (state === "error") {
        const error: ConnectionState = { kind: "error", message: message || "Erreur" };
        if (payload.access) error.access = payload.access;
        core.setState({ connection: error });
        // The end of a replay is final: there is nothing to reconnect to.
        if (before.kind === "connected" && !this.replaying()) void this.runAutoReconnect();
      }
    }
    if (message) this.terminal.appendConsoleMessage(NOTICE_PREFIX + message, false);
  }

  private async runAutoReconnect(): Promise<void> {
    const { core } = this;
    if (this.reconnectJob || this.userDisconnected || !core.state.autoReconnect || !core.state.selectedPort) return;
    const job: ReconnectJob = { cancelled: false };
    this.reconnectJob = job;
    const portName = core.state.selectedPort;
    for (let attempt = 1; attempt <= RECONNECT_ATTEMPTS && !job.cancelled; attempt++) {
      core.setState({ connection: { kind: "reconnecting", attempt, maxAttempts: RECONNECT_ATTEMPTS, portName } });
      try {
        await this.transport.connect(portName, core.state.baudRate);
        if (this.reconnectJob === job) this.reconnectJob = null;
        return;
      } catch {
        // The host's own error event already reached the terminal.
      }
      await core.timers.sleep(RECONNECT_DELAY_MS);
    }
    if (this.reconnectJob === job) this.reconnectJob = null;
    if (!job.cancelled) core.setState({ connection: { kind: "error", message: core.t("Échec de la reconnexion") } });
  }

  /** Marks a running reconnection cancelled; it stops before its next attempt. */
  private cancelReconnection(): void {
    if (!this.reconnectJob) return;
    this.reconnectJob.cancelled = true;
    this.reconnectJob = null;
  }
}
