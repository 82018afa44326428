// A throwaway system account for running the real application as an
// unprivileged user, and a launcher that starts the program as that user
// from WebKitWebDriver (which itself stays root). Needs root; the tests that
// use it are skipped otherwise.

import { execFileSync } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const IS_ROOT = typeof process.getuid === "function" && process.getuid() === 0;

function run(command: string, ...args: string[]): string {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
}

function exists(database: "passwd" | "group", name: string): boolean {
  try {
    run("getent", database, name);
    return true;
  } catch {
    return false;
  }
}

/** A system user with its own primary group, and a separate group for a port. */
export class PortAccount {
  readonly dir = mkdtempSync(join(tmpdir(), "stelo-port-account-"));
  uid = -1;
  gid = -1;

  constructor(
    readonly user: string,
    readonly portGroup: string,
  ) {}

  create(): void {
    this.remove(); // what an interrupted run left
    run("groupadd", "--system", this.portGroup);
    run("useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", this.user);
    this.uid = Number(run("id", "-u", this.user));
    this.gid = Number(run("id", "-g", this.user));
    chmodSync(this.dir, 0o755);
  }

  /** What the connection screen tells the user to run, without sudo (the test is root). */
  joinPortGroup(): void {
    run("usermod", "-aG", this.portGroup, this.user);
  }

  remove(): void {
    if (exists("passwd", this.user)) run("userdel", this.user);
    if (exists("group", this.user)) run("groupdel", this.user);
    if (exists("group", this.portGroup)) run("groupdel", this.portGroup);
  }

  /** A device node the way udev leaves a serial adapter: owner root, this group, mode 0660 (or as given). */
  ownDevice(path: string, mode: number, group: string | null = this.portGroup): void {
    chownSync(path, 0, group === null ? 0 : Number(run("getent", "group", group).split(":")[2]));
    chmodSync(path, mode);
  }

  /**
   * A launcher WebKitWebDriver can start in place of the program: it copies
   * `binary` where the user may run it and starts it as the user, with the
   * groups the system's database gives them now (as a fresh login would),
   * a home of their own and no session bus of root's.
   */
  launcher(binary: string): string {
    const script = join(this.dir, "launch-as-user");
    // Made once: a later session starts the same copy (one still ending would keep it busy).
    if (existsSync(script)) return script;
    const home = join(this.dir, "home");
    for (const sub of ["", "data", "cache", "config", "runtime"]) {
      mkdirSync(join(home, sub), { recursive: true });
      chownSync(join(home, sub), this.uid, this.gid);
      chmodSync(join(home, sub), 0o700);
    }
    const program = join(this.dir, "corvel-stelo-test");
    copyFileSync(binary, program);
    chmodSync(program, 0o755);
    const env = [
      `HOME=${home}`,
      `USER=${this.user}`,
      `LOGNAME=${this.user}`,
      `XDG_DATA_HOME=${join(home, "data")}`,
      `XDG_CACHE_HOME=${join(home, "cache")}`,
      `XDG_CONFIG_HOME=${join(home, "config")}`,
      `XDG_RUNTIME_DIR=${join(home, "runtime")}`,
    ];
    writeFileSync(
      script,
      // A session bus of the user's own for the program's lifetime, as a login gives.
      `#!/bin/sh\nexec setpriv --reuid=${this.uid} --regid=${this.gid} --init-groups -- ` +
        `env -u DBUS_SESSION_BUS_ADDRESS ${env.join(" ")} dbus-run-session -- ${program} "$@"\n`,
    );
    chmodSync(script, 0o755);
    return script;
  }

  /** Processes of the account (the program's helpers may outlive it briefly). */
  private processes(): number[] {
    try {
      return run("pgrep", "-u", String(this.uid)).split("\n").filter(Boolean).map(Number);
    } catch {
      return []; // pgrep: none
    }
  }

  async dispose(): Promise<void> {
    try {
      if (this.uid >= 0) {
        for (let i = 0; i < 50 && this.processes().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
        // What is left was started by this test's sessions, under this throwaway account.
        for (const pid of this.processes()) {
          try {
            process.kill(pid, "SIGTERM");
          } catch {
            /* ended meanwhile */
          }
        }
        for (let i = 0; i < 30 && this.processes().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
      }
      this.remove();
    } finally {
      rmSync(this.dir, { recursive: true, force: true });
    }
  }
}
