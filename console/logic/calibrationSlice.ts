// The store's magnetic calibration: raw samples captured while the boat turns,
// the fitted solution, and sending it to the antenna.

import { MagCalibrator, isCaptureSufficient, magMinSamples, type MagSample, type MagState } from "./calibration";
import type { DeviceSettingsSlice } from "./deviceSettingsSlice";
import {
  MAG_CAL_GET_COMMAND,
  MAG_CAL_SAVE_COMMAND,
  MAG_RAW_OFF_COMMAND,
  MAG_RAW_ON_COMMAND,
  buildMagCalSetCommand,
  parsePmmcr,
} from "./protocol";
import type { StoreCore } from "./storeCore";
import type { AppActions, AppValues } from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

function initialMag(message: string): MagState {
  return { phase: "idle", samples: 0, coverage: 0, fieldUt: null, solution: null, message };
}

export class CalibrationSlice {
  private readonly calibrator = new MagCalibrator();

  constructor(
    private readonly core: StoreCore,
    private readonly terminal: TerminalSlice,
    private readonly settings: DeviceSettingsSlice,
  ) {}

  initialValues(): Pick<AppValues, "mag"> {
    return { mag: initialMag(this.core.t("Prêt pour une calibration magnétique.")) };
  }

  actions(): Pick<AppActions, "magStart" | "magFinish" | "magCancel" | "magApply"> {
    return {
      magStart: () => this.magStart(),
      magFinish: () => this.magFinish(),
      magCancel: () => this.magCancel(),
      magApply: () => this.magApply(),
    };
  }

  /**
   * The link changed (a new source opened, or the one open went): a capture
   * or a solution belongs to the antenna that gave its samples, so it ends
   * here rather than mixing in another source's samples or being written to
   * another antenna.
   */
  linkChanged(): void {
    this.calibrator.reset();
    if (this.core.state.mag.phase === "idle") return;
    this.core.setState({ mag: initialMag(this.core.t("Calibration interrompue : la liaison avec l'antenne a changé.")) });
  }

  /** Takes a raw sample line; true when `line` was one (it does not reach the terminal). */
  takeSample(line: string): boolean {
    const sample = parsePmmcr(line);
    if (sample === null) return false;
    if (this.core.state.mag.phase === "capturing") this.addMagSample(sample);
    return true;
  }

  /** Shows the antenna's answer to a calibration command. */
  takeLine(line: string): void {
    if (line.startsWith("SL MAG_CAL")) this.core.setState({ mag: { ...this.core.state.mag, message: line } });
  }

  private addMagSample(sample: MagSample): void {
    this.calibrator.add(sample);
    const samples = this.calibrator.count;
    const coverage = this.calibrator.coveragePercent();
    const message = isCaptureSufficient(samples, coverage)
      ? "Capture suffisante, vous pouvez calculer."
      : "Capture en cours, tournez lentement.";
    this.core.setState({
      mag: { ...this.core.state.mag, samples, coverage, fieldUt: this.calibrator.lastFieldUt, message: this.core.t(message) },
    });
  }

  private async magStart(): Promise<void> {
    this.calibrator.reset();
    this.core.setState({
      mag: { ...initialMag(this.core.t("Tournez lentement le bateau sur un tour complet.")), phase: "capturing" },
    });
    await this.terminal.send(MAG_RAW_ON_COMMAND);
  }

  private async magFinish(): Promise<void> {
    const { core } = this;
    await this.terminal.send(MAG_RAW_OFF_COMMAND);
    const solution = this.calibrator.fit();
    const mag = core.state.mag;
    if (solution === null || solution.sampleCount < magMinSamples) {
      const count = this.calibrator.count;
      const message = `${core.t("Pas assez de données")} : ${count}/${magMinSamples} ${core.t("mesures")}.`;
      core.setState({ mag: { ...mag, phase: "idle", solution: null, message } });
      return;
    }
    core.setState({ mag: { ...mag, phase: "computed", solution, message: core.t("Résultat calculé.") } });
  }

  private async magCancel(): Promise<void> {
    if (this.core.state.mag.phase === "capturing") await this.terminal.send(MAG_RAW_OFF_COMMAND);
    this.calibrator.reset();
    this.core.setState({ mag: initialMag(this.core.t("Calibration annulée.")) });
  }

  private async magApply(): Promise<void> {
    const solution = this.core.state.mag.solution;
    if (solution === null || this.settings.refuseConfigurationWrite()) return;
    await this.terminal.send(buildMagCalSetCommand(solution));
    await this.terminal.send(MAG_CAL_SAVE_COMMAND);
    await this.terminal.send(MAG_CAL_GET_COMMAND);
    this.core.setState({ mag: { ...this.core.state.mag, message: this.core.t("Calibration envoyée vers l'antenne.") } });
  }
}
