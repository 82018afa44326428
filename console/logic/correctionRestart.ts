// Restarting a correction stream that ended in error, politely: the delay
// doubles from 2 s up to 2 min with some jitter, and falls back to 2 s once
// a stream has run for a minute. Failures that another attempt cannot fix
// (refused credentials, a mountpoint the caster does not have, a refused
// certificate) are never retried.

export const RESTART_FIRST_DELAY_MS = 2_000;
export const RESTART_MAX_DELAY_MS = 120_000;
/** ±20 % around the nominal delay. */
export const RESTART_JITTER = 0.2;
/** A stream that ran this long starts the back-off again from its first delay. */
export const HEALTHY_RUN_MS = 60_000;

// The host's texts for answers that will not change by asking again.
const FINAL_FAILURES = [
  "Identifiants NTRIP refusés",
  "Accès refusé par le prestataire",
  "Mountpoint introuvable",
  "Mountpoint non sélectionné par le caster",
  "Serveur NTRIP manquant",
  "Mountpoint NTRIP manquant",
  "TLS indisponible",
  // The host takes no stream while a recording is the source.
  "Lecture d'un enregistrement",
];

export function isRetryable(message: string): boolean {
  if (FINAL_FAILURES.some((text) => message.startsWith(text))) return false;
  // A refused certificate stays refused; a handshake cut by the network does not.
  if (message.startsWith("Échec TLS") && /certific/i.test(message)) return false;
  return true;
}

/** The delay before attempt `attempt` (1 for the first restart); `random` in [0, 1). */
export function restartDelayMs(attempt: number, random: () => number = Math.random): number {
  const nominal = Math.min(RESTART_MAX_DELAY_MS, RESTART_FIRST_DELAY_MS * 2 ** Math.max(0, Math.min(attempt - 1, 16)));
  const factor = 1 - RESTART_JITTER + 2 * RESTART_JITTER * random();
  return Math.round(nominal * factor);
}

export interface PendingRestart {
  attempt: number;
  /** When the next start is due, on the console's clock (ms). */
  dueAt: number;
}

export interface RestartClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  random(): number;
}

export const realRestartClock: RestartClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  random: () => Math.random(),
};

/**
 * Decides when a stream the user wants is started again. The owner reports
 * each stream's start and end; `restart` is called when a new attempt is due.
 */
export class StreamRestarter {
  private attempts = 0;
  private connectedAt: number | null = null;
  private timer: unknown = null;
  private pendingRestart: PendingRestart | null = null;

  constructor(
    private readonly restart: () => void,
    private readonly clock: RestartClock = realRestartClock,
  ) {}

  get pending(): PendingRestart | null {
    return this.pendingRestart;
  }

  /** The caster accepted the stream. */
  connected(): void {
    this.connectedAt = this.clock.now();
  }

  /**
   * The stream ended with `message`. Schedules the next attempt and
   * returns it, or null when this failure is final.
   */
  failed(message: string): PendingRestart | null {
    this.cancel();
    if (this.connectedAt !== null && this.clock.now() - this.connectedAt >= HEALTHY_RUN_MS) this.attempts = 0;
    this.connectedAt = null;
    if (!isRetryable(message)) {
      this.attempts = 0;
      return null;
    }
    this.attempts++;
    const delay = restartDelayMs(this.attempts, () => this.clock.random());
    this.pendingRestart = { attempt: this.attempts, dueAt: this.clock.now() + delay };
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.pendingRestart = null;
      this.restart();
    }, delay);
    return this.pendingRestart;
  }

  /** Drops a pending attempt, keeping the count (a link drop, say). */
  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pendingRestart = null;
  }

  /** The user stopped the stream: nothing pending, and the next start counts from one. */
  reset(): void {
    this.cancel();
    this.attempts = 0;
    this.connectedAt = null;
  }
}
