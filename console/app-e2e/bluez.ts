// The BlueZ stand-in for the application tests: a private bus standing for
// the system bus, with python-dbusmock's bluez5 template extended with the
// Serial Port Profile (tests/bluetooth/bluez_standin.py). The application is
// pointed at it with DBUS_SYSTEM_BUS_ADDRESS; the test drives it with gdbus.

import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";

const TESTS = resolve(join(__dirname, "../../tests/bluetooth"));

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

/** Debian's interpreter, which has python-dbusmock, and the bus daemon. */
export function bluezStandInAvailable(): boolean {
  return existsSync("/usr/bin/python3") && existsSync("/usr/bin/dbus-daemon") && existsSync("/usr/bin/gdbus");
}

export class BluezStandIn {
  address = "";
  private bus?: ChildProcess;
  private bluez?: ChildProcess;

  async start(): Promise<void> {
    this.bus = spawn("/usr/bin/dbus-daemon", [`--config-file=${join(TESTS, "private-system-bus.conf")}`, "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.address = await new Promise<string>((ok, fail) => {
      let text = "";
      const timer = setTimeout(() => fail(new Error("the private bus did not start")), 10_000);
      this.bus!.stdout!.on("data", (chunk: Buffer) => {
        text += chunk.toString();
        const end = text.indexOf("\n");
        if (end >= 0) {
          clearTimeout(timer);
          ok(text.slice(0, end));
        }
      });
    });
    this.bluez = spawn("/usr/bin/python3", ["-m", "dbusmock", "--system", "--template", join(TESTS, "bluez_standin.py")], {
      stdio: "ignore",
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: this.address },
    });
    for (let i = 0; i < 200; i++) {
      const owned = await this.gdbus([
        "call",
        "--system",
        "--dest",
        "org.freedesktop.DBus",
        "--object-path",
        "/org/freedesktop/DBus",
        "--method",
        "org.freedesktop.DBus.NameHasOwner",
        "org.bluez",
      ]).catch(() => "");
      if (owned.includes("true")) return;
      await delay(50);
    }
    throw new Error("the BlueZ stand-in did not start");
  }

  /** One call on the stand-in; its reply as gdbus prints it. */
  call(path: string, method: string, ...args: string[]): Promise<string> {
    return this.gdbus(["call", "--system", "--dest", "org.bluez", "--object-path", path, "--method", method, "--", ...args]);
  }

  mock(method: string, ...args: string[]): Promise<string> {
    return this.call("/", `org.bluez.Mock.${method}`, ...args);
  }

  setPowered(on: boolean): Promise<string> {
    return this.call("/org/bluez/hci0", "org.freedesktop.DBus.Properties.Set", "org.bluez.Adapter1", "Powered", `<${on}>`);
  }

  stop(): void {
    this.bluez?.kill("SIGTERM");
    this.bus?.kill("SIGTERM");
  }

  private gdbus(args: string[]): Promise<string> {
    return new Promise((ok, fail) => {
      execFile(
        "/usr/bin/gdbus",
        args,
        { env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: this.address }, timeout: 10_000 },
        (error, stdout, stderr) => {
          if (error) fail(new Error(`gdbus ${args.join(" ")}: ${stderr || error.message}`));
          else ok(stdout.trim());
        },
      );
    });
  }
}
