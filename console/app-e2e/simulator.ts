// The simulated antenna (tools/stelo-sim) for the application tests: started
// on a pseudo-terminal behind a fixed link name, asked through its control
// socket what it received and told to drop or restore the link.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { APP_BINARY } from "./harness";

export const SIM_BINARY = resolve(process.env.STELO_SIM_BINARY ?? join(dirname(APP_BINARY), "stelo-sim"));

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

/** One command on a simulator's control socket and its one-line reply;
 *  an "error …" reply rejects. */
export function controlCommand(control: string, line: string, timeoutMs = 5_000): Promise<string> {
  return new Promise((ok, fail) => {
    const socket = createConnection(control);
    let reply = "";
    const timer = setTimeout(() => {
      socket.destroy();
      fail(new Error(`simulator: no reply to "${line}" within ${timeoutMs} ms`));
    }, timeoutMs);
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(`${line}\n`));
    socket.on("data", (chunk: string) => {
      reply += chunk;
      const end = reply.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      socket.end();
      const text = reply.slice(0, end);
      if (text.startsWith("error")) fail(new Error(`simulator: "${line}" → ${text}`));
      else ok(text);
    });
    socket.on("error", (e) => {
      clearTimeout(timer);
      fail(e);
    });
  });
}

export class SimulatedAntenna {
  private readonly dir = mkdtempSync(join(tmpdir(), "stelo-antenna-"));
  /** The name the application opens; it follows the simulator across drops. */
  readonly link = join(this.dir, "antenna");
  readonly control = join(this.dir, "control.sock");
  private process?: ChildProcess;

  /** Starts the simulator with extra options and waits for its link and socket. */
  async start(options: string[] = []): Promise<void> {
    this.process = spawn(SIM_BINARY, ["--link", this.link, "--control", this.control, "--quiet", ...options], {
      stdio: "ignore",
    });
    for (let i = 0; i < 100 && !(existsSync(this.link) && existsSync(this.control)); i++) await delay(50);
    if (!existsSync(this.link) || !existsSync(this.control)) throw new Error("the simulated antenna did not start");
  }

  /** One control command and its one-line reply. */
  command(line: string, timeoutMs = 5_000): Promise<string> {
    return controlCommand(this.control, line, timeoutMs);
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  async status(): Promise<any> {
    return JSON.parse(await this.command("status"));
  }

  stop(): void {
    this.process?.kill("SIGTERM");
    this.process = undefined;
    rmSync(this.dir, { recursive: true, force: true });
  }
}
