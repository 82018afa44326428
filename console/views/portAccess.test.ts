import { describe, expect, it } from "vitest";
import { readStatePayload } from "../logic/hostPayloads";
import { translateIn } from "./i18n";
import { portAccessHelp, shellWord } from "./portAccess";

const en = (key: string) => translateIn("en", key);

describe("a refused serial port", () => {
  it.each([
    [
      "join-group",
      "dialout",
      "Access denied: user marin may not open /dev/ttyUSB0, which is reserved for the group dialout. Add the user to that group with the command below, then log out and log in again: a new group only counts from the next login.",
      "sudo usermod -aG dialout marin",
    ],
    [
      "new-login",
      "dialout",
      "Access denied: user marin is in the group dialout, which may open /dev/ttyUSB0, but this session started before that. Log out, log in again, then connect.",
      null,
    ],
    [
      "administrator",
      null,
      "Access denied: user marin may not open /dev/ttyUSB0, and no group the user could join allows it. Ask the computer's administrator for access to this port (with a udev rule, for example).",
      null,
    ],
  ] as const)("%s: says why and what to do", (fix, group, explanation, command) => {
    expect(portAccessHelp({ port: "/dev/ttyUSB0", user: "marin", group, fix }, en)).toEqual({ explanation, command });
  });

  it("fills the names in every language, the command left as typed", () => {
    const access = { port: "/dev/rfcomm0", user: "marin", group: "uucp", fix: "join-group" } as const;
    for (const lang of ["fr", "es", "it", "ar"] as const) {
      const help = portAccessHelp(access, (key) => translateIn(lang, key));
      expect(help.explanation).not.toMatch(/[{}]/);
      expect(help.explanation).toContain("/dev/rfcomm0");
      expect(help.explanation).toContain("uucp");
      expect(help.explanation).not.toBe(portAccessHelp(access, en).explanation);
      expect(help.command).toBe("sudo usermod -aG uucp marin");
    }
  });

  it.each([
    ["dialout", "dialout"],
    ["jean.dupont@corp", "jean.dupont@corp"],
    ["a b", "'a b'"],
    ["x'; rm -rf ~", `'x'\\''; rm -rf ~'`],
  ])("quotes %s for the shell only when needed", (word, quoted) => {
    expect(shellWord(word)).toBe(quoted);
  });

  it.each([
    [
      { port: "/dev/ttyS0", user: "marin", group: "dialout", fix: "new-login" },
      { port: "/dev/ttyS0", user: "marin", group: "dialout", fix: "new-login" },
    ],
    // Nothing to join without a group, whatever the fix says; an unknown fix is left to an administrator.
    [
      { port: "/dev/ttyS0", user: "marin", group: null, fix: "join-group" },
      { port: "/dev/ttyS0", user: "marin", group: null, fix: "administrator" },
    ],
    [
      { port: "/dev/ttyS0", user: "marin", group: "dialout", fix: "reboot" },
      { port: "/dev/ttyS0", user: "marin", group: "dialout", fix: "administrator" },
    ],
    [{ port: 7, user: "marin", group: "dialout", fix: "join-group" }, undefined],
    ["denied", undefined],
  ])("reads the host's details %j at the edge", (access, read) => {
    expect(readStatePayload({ state: "error", message: "Permission denied", access }).access).toEqual(read);
  });
});
