// A real NTRIP caster for the application tests: RTKLIB's str2str serving
// what is written to its standard input, and an independent count of the
// RTCM 3 frames in a capture to hold the antenna's count against.
//
// str2str listens on every interface and cannot be told otherwise, so it may
// only run inside a private network namespace (see `privateNetwork`).

import { spawn, type ChildProcess } from "node:child_process";
import { connect, type Socket } from "node:net";
import { networkInterfaces } from "node:os";

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

/** True when loopback is the only network this process can reach. */
export function privateNetwork(): boolean {
  const names = Object.keys(networkInterfaces());
  return names.length > 0 && names.every((n) => n === "lo");
}

// ---- RTCM 3 frames -------------------------------------------------------------

const CRC24Q_POLY = 0x1864cfb;

function crc24q(bytes: Uint8Array, start: number, end: number): number {
  let crc = 0;
  for (let i = start; i < end; i++) {
    crc ^= bytes[i] << 16;
    for (let b = 0; b < 8; b++) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= CRC24Q_POLY;
    }
  }
  return crc & 0xffffff;
}

export interface RtcmScan {
  /** Every whole frame with a matching CRC, in order (header, payload and CRC). */
  frames: Uint8Array[];
  /** Candidate headers whose frame was cut short or failed its CRC. */
  mismatches: number;
}

/**
 * At each 0xD3 whose six reserved bits are zero: a whole frame with a
 * matching CRC-24Q is taken and skipped; anything else is a mismatch and the
 * scan goes on one byte further. An incomplete frame at the end is neither.
 */
export function scanRtcm(bytes: Uint8Array): RtcmScan {
  const frames: Uint8Array[] = [];
  let mismatches = 0;
  let i = 0;
  while (i + 3 <= bytes.length) {
    if (bytes[i] !== 0xd3 || (bytes[i + 1] & 0xfc) !== 0) {
      i++;
      continue;
    }
    const length = ((bytes[i + 1] & 0x03) << 8) | bytes[i + 2];
    const end = i + 3 + length + 3;
    if (end > bytes.length) break;
    const crc = (bytes[end - 3] << 16) | (bytes[end - 2] << 8) | bytes[end - 1];
    if (crc24q(bytes, i, end - 3) === crc) {
      frames.push(bytes.subarray(i, end));
      i = end;
    } else {
      mismatches++;
      i++;
    }
  }
  return { frames, mismatches };
}

// ---- the caster ------------------------------------------------------------------

export interface CasterOptions {
  port: number;
  mountPoint: string;
  username: string;
  password: string;
}

export class Str2StrCaster {
  private process?: ChildProcess;

  constructor(readonly options: CasterOptions) {}

  /** Starts str2str and waits until it accepts connections on loopback. */
  async start(timeoutMs = 5_000): Promise<void> {
    if (!privateNetwork()) throw new Error("str2str listens on every interface: run this inside a private network namespace");
    const { port, mountPoint, username, password } = this.options;
    // Its line in the table of sources, after "STR;<mountpoint>;": a station
    // near Marseille that asks for the client's position.
    const table = "Marseille;RTCM 3.2;1005(10),1077(1),1087(1);2;GPS+GLO;SNIP;FRA;43.27;5.30;1;0;RTKLIB;none;B;N;9600;test";
    // Without -in it reads its standard input ("-in -" is not taken).
    this.process = spawn("str2str", ["-out", `ntripc://${username}:${password}@:${port}/${mountPoint}:${table}`], {
      // Its status lines (bytes read, clients) every five seconds, when asked for.
      stdio: ["pipe", "ignore", process.env.STELO_E2E_VERBOSE ? "inherit" : "ignore"],
    });
    this.process.stdin?.on("error", () => undefined);
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (await this.accepts()) return;
      await delay(50);
    }
    throw new Error(`str2str did not listen on port ${port} within ${timeoutMs} ms`);
  }

  private accepts(): Promise<boolean> {
    return new Promise((ok) => {
      const socket = connect(this.options.port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        ok(true);
      });
      socket.once("error", () => ok(false));
    });
  }

  /**
   * Writes `bytes` in slices with a pause after each, as a receiver would.
   * str2str drops what a client does not take in time, so the pace must stay
   * below what the client drains.
   */
  async feed(bytes: Uint8Array, slice: number, pauseMs: number): Promise<void> {
    const input = this.process?.stdin;
    if (!input) throw new Error("str2str is not running");
    for (let at = 0; at < bytes.length; at += slice) {
      const chunk = bytes.subarray(at, Math.min(at + slice, bytes.length));
      if (!input.write(chunk)) await new Promise((r) => input.once("drain", r));
      await delay(pauseMs);
    }
  }

  stop(): void {
    this.process?.stdin?.destroy();
    this.process?.kill("SIGTERM");
    this.process = undefined;
  }
}

/**
 * A plain NTRIP client of the test's own, beside the application: what the
 * caster served it is what the caster served every client.
 */
export class NtripObserver {
  private readonly chunks: Buffer[] = [];
  private header = "";
  private streaming = false;

  private constructor(private readonly socket: Socket) {}

  static open(options: CasterOptions, timeoutMs = 5_000): Promise<NtripObserver> {
    const { port, mountPoint, username, password } = options;
    const socket = connect(port, "127.0.0.1");
    const observer = new NtripObserver(socket);
    return new Promise((ok, fail) => {
      const timer = setTimeout(() => {
        socket.destroy();
        fail(new Error("the caster did not answer the observer"));
      }, timeoutMs);
      socket.once("error", (e) => {
        clearTimeout(timer);
        fail(e);
      });
      socket.on("connect", () => {
        const auth = Buffer.from(`${username}:${password}`).toString("base64");
        socket.write(`GET /${mountPoint} HTTP/1.0\r\nUser-Agent: NTRIP observer\r\nAuthorization: Basic ${auth}\r\n\r\n`);
      });
      socket.on("data", (data: Buffer) => {
        if (observer.streaming) {
          observer.chunks.push(data);
          return;
        }
        observer.header += data.toString("latin1");
        const end = observer.header.indexOf("\r\n");
        if (end < 0) return;
        clearTimeout(timer);
        if (!observer.header.startsWith("ICY 200 OK")) {
          socket.destroy();
          fail(new Error(`the caster refused the observer: ${observer.header.slice(0, end)}`));
          return;
        }
        observer.streaming = true;
        const rest = Buffer.from(observer.header.slice(end + 2), "latin1");
        if (rest.length > 0) observer.chunks.push(rest);
        ok(observer);
      });
    });
  }

  /** Everything served since the reply line. */
  received(): Uint8Array {
    return new Uint8Array(Buffer.concat(this.chunks));
  }

  close(): void {
    this.socket.destroy();
  }
}
