// The caster password, kept in the user's protected credential storage on the
// host side and never in the page's storage. Writes are coalesced: while one
// is on its way only the newest value waits, so typing the password sends a
// handful of writes rather than one per key, and none is lost.

import type { Bridge } from "./bridge";
import { failureText } from "./hostPayloads";

export class CasterPasswordVault {
  /** The value known to be in protected storage; undefined until read or written. */
  private stored: string | undefined;
  private wanted: string | undefined;
  private draining: Promise<void> | null = null;
  /** Settles (never rejects) when the read in progress has; null when none is. */
  private reading: Promise<void> | null = null;

  /** `onFailure` gets the host's text each time a write fails. */
  constructor(
    private readonly bridge: Bridge,
    private readonly onFailure: (text: string) => void,
  ) {}

  /** The stored password, "" when there is none; rejects with the host's text. */
  load(): Promise<string> {
    const reading = this.read();
    this.reading = reading.then(
      () => undefined,
      () => undefined,
    );
    return reading;
  }

  /**
   * Keeps `password` in protected storage (an empty one is removed). A write
   * waits for a read in progress: until it settles, what storage holds is
   * unknown, and a write then could erase a password nobody changed.
   */
  save(password: string): Promise<void> {
    if (this.draining === null && this.reading === null && password === this.stored) return Promise.resolve();
    this.wanted = password;
    this.draining ??= this.drain().finally(() => {
      this.draining = null;
    });
    return this.draining;
  }

  private async read(): Promise<string> {
    try {
      const value = await this.bridge.invoke("credential_get");
      const password = typeof value === "string" ? value : "";
      this.stored ??= password;
      return password;
    } finally {
      this.reading = null;
    }
  }

  private async drain(): Promise<void> {
    if (this.reading !== null) await this.reading;
    while (this.wanted !== undefined) {
      const password = this.wanted;
      this.wanted = undefined;
      if (password === this.stored) continue;
      try {
        if (password === "") await this.bridge.invoke("credential_delete");
        else await this.bridge.invoke("credential_set", { secret: password });
        this.stored = password;
      } catch (reason) {
        this.onFailure(failureText(reason));
      }
    }
  }
}
