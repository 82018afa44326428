// The store's view of the antenna's settings: the configuration it reports
// ("SL …" lines), the commands that change it, and the rule that a replayed
// recording never takes configuration commands.

import type { ConnectionSlice } from "./connectionSlice";
import {
  CONFIG_GET_COMMAND,
  RESET_DEFAULTS_COMMAND,
  applyConfigLine,
  attitudeFilterCommand,
  attitudeRateCommand,
  defaultDeviceConfig,
  headingSourceCommand,
  positionRateCommand,
} from "./protocol";
import type { StoreCore } from "./storeCore";
import { CONFIG_GET_DELAY_MS, NOTICE_PREFIX, RESET_CONFIG_GET_DELAY_MS, type AppActions, type AppValues } from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

const REPLAY_CONFIG_REFUSED = "Lecture d'un enregistrement : la configuration de l'antenne ne peut pas être modifiée";

export class DeviceSettingsSlice {
  constructor(
    private readonly core: StoreCore,
    private readonly terminal: TerminalSlice,
    private readonly connection: ConnectionSlice,
  ) {}

  static initialValues(): Pick<AppValues, "deviceConfig"> {
    return { deviceConfig: { ...defaultDeviceConfig } };
  }

  actions(): Pick<
    AppActions,
    "refreshDeviceConfig" | "setAttitudeFilter" | "setHeadingSource" | "setAttitudeRateHz" | "setPositionRateHz" | "resetFirmwareDefaults"
  > {
    return {
      refreshDeviceConfig: () => this.terminal.send(CONFIG_GET_COMMAND),
      setAttitudeFilter: (value) => this.sendIfAllowed(attitudeFilterCommand(value)),
      setHeadingSource: (value) => this.sendIfAllowed(headingSourceCommand(value)),
      setAttitudeRateHz: (hz) => this.sendIfAllowed(attitudeRateCommand(hz)),
      setPositionRateHz: (hz) => this.sendIfAllowed(positionRateCommand(hz)),
      resetFirmwareDefaults: async () => {
        if (this.refuseConfigurationWrite()) return;
        await this.terminal.send(RESET_DEFAULTS_COMMAND);
        this.core.timers.after(RESET_CONFIG_GET_DELAY_MS, () => void this.terminal.send(CONFIG_GET_COMMAND));
      },
    };
  }

  /** A fresh link to the antenna: asks for its configuration once it has settled. */
  linkUp(): void {
    if (this.connection.replaying()) return;
    this.core.timers.after(CONFIG_GET_DELAY_MS, () => void this.terminal.send(CONFIG_GET_COMMAND));
  }

  /** Takes the configuration from a received "SL …" line. */
  takeLine(line: string): void {
    if (!line.startsWith("SL")) return;
    const next = applyConfigLine(line, this.core.state.deviceConfig);
    if (next !== this.core.state.deviceConfig) this.core.setState({ deviceConfig: next });
  }

  /** A replay cannot change the antenna's configuration: says so and refuses. */
  refuseConfigurationWrite(): boolean {
    if (!this.connection.replaying()) return false;
    this.terminal.appendConsoleMessage(NOTICE_PREFIX + this.core.t(REPLAY_CONFIG_REFUSED), false);
    return true;
  }

  private sendIfAllowed(command: string | null): Promise<void> {
    if (command === null || this.refuseConfigurationWrite()) return Promise.resolve();
    return this.terminal.send(command);
  }
}
