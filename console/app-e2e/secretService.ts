// A real Secret Service for the application under test: gnome-keyring on a
// private D-Bus session bus, under a throwaway home, so that the caster
// password is kept the way it is on a desktop and no keyring of the user's
// is read or written. Unlocking with a password creates the "login" keyring
// and makes it the default collection; without one the daemon would wait for
// an answer to a prompt nobody sees.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

export class PrivateSecretService {
  private readonly dir = mkdtempSync(join(tmpdir(), "stelo-secrets-"));
  private readonly socket = join(this.dir, "bus");
  /** The value of DBUS_SESSION_BUS_ADDRESS for the programs that use it. */
  readonly address = `unix:path=${this.socket}`;
  private bus?: ChildProcess;

  async start(timeoutMs = 10_000): Promise<void> {
    const home = join(this.dir, "home");
    const runtime = join(this.dir, "runtime");
    mkdirSync(home);
    mkdirSync(runtime, { mode: 0o700 });
    this.bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${this.address}`], { stdio: "ignore" });
    const end = Date.now() + timeoutMs;
    while (!existsSync(this.socket)) {
      if (Date.now() > end) throw new Error("the private D-Bus session did not start");
      await delay(50);
    }
    const { DISPLAY: _display, WAYLAND_DISPLAY: _wayland, GNOME_KEYRING_CONTROL: _control, ...env } = process.env;
    // The unlocking call leaves a daemon behind, which ends with the bus.
    const unlock = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
      stdio: ["pipe", "ignore", "ignore"],
      env: {
        ...env,
        DBUS_SESSION_BUS_ADDRESS: this.address,
        HOME: home,
        XDG_DATA_HOME: join(home, ".local/share"),
        XDG_CONFIG_HOME: join(home, ".config"),
        XDG_RUNTIME_DIR: runtime,
      },
    });
    unlock.stdin?.end("throwaway-test-keyring");
    const code = await Promise.race([
      new Promise<number | null>((ok) => unlock.once("exit", ok)),
      delay(Math.max(0, end - Date.now())).then(() => "timeout" as const),
    ]);
    if (code !== 0) {
      unlock.kill();
      throw new Error(`gnome-keyring-daemon --unlock: ${code === "timeout" ? "no answer" : `exit status ${code}`}`);
    }
    // The daemon the unlocking call started may take a moment to claim its name.
    for (;;) {
      try {
        this.daemon = this.daemonPid();
        return;
      } catch (error) {
        if (Date.now() > end) throw error;
        await delay(50);
      }
    }
  }

  /** The daemon answering for the Secret Service, as the bus itself knows it. */
  private daemonPid(): number {
    const reply = spawnSync(
      "dbus-send",
      [
        `--bus=${this.address}`,
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        "string:org.freedesktop.secrets",
      ],
      { encoding: "utf8", timeout: 10_000 },
    );
    const pid = Number(/uint32 (\d+)/.exec(reply.stdout ?? "")?.[1]);
    if (!pid) throw new Error(`no Secret Service on the private bus: ${reply.stderr || reply.error}`);
    return pid;
  }

  private daemon?: number;
  private paused = false;

  /** Stops the daemon in its tracks: calls reach it and wait unanswered. */
  pause(): void {
    if (this.daemon === undefined) throw new Error("the Secret Service is not running");
    process.kill(this.daemon, "SIGSTOP");
    this.paused = true;
  }

  /** Lets a paused daemon answer what waited meanwhile. */
  resume(): void {
    if (this.daemon !== undefined && this.paused) process.kill(this.daemon, "SIGCONT");
    this.paused = false;
  }

  stop(): void {
    // A daemon left stopped would never see its bus go.
    this.resume();
    if (this.daemon !== undefined) {
      try {
        process.kill(this.daemon, "SIGTERM");
      } catch {
        /* already gone with its bus */
      }
    }
    this.bus?.kill("SIGTERM");
    this.bus = undefined;
    rmSync(this.dir, { recursive: true, force: true });
  }
}
