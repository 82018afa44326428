import { describe, expect, it } from "vitest";
import { openCpnLine, reachableHosts, readSharingState } from "./sharingState";

const HOST_STATE = {
  settings: { network: true, tcp: { enabled: true, port: 10110 }, signalk: { enabled: true, port: 8375 } },
  addresses: [
    { interface: "wlan0", address: "192.0.2.20" },
    { interface: "eth0", address: "2001:db8::20" },
  ],
  tcp: { enabled: true, active: true, port: 10111, fallback: true, listening: [{ address: "::", port: 10111 }], clients: [] },
  signalk: { enabled: true, active: true, port: 8375, listening: [{ address: "::", port: 8375 }] },
};

describe("the host's sharing state", () => {
  it.each([
    ["not an object", "sharing"],
    ["no settings", { tcp: {} }],
    ["null", null],
  ])("%s reads as none", (_name, payload) => {
    expect(readSharingState(payload)).toBeNull();
  });

  it("keeps the port found after a fallback and drops malformed members", () => {
    const state = readSharingState({
      ...HOST_STATE,
      tcp: { ...HOST_STATE.tcp, sentencesSent: -3, clients: [{ address: "127.0.0.1", port: "x" }], listening: [{ address: 5 }] },
    })!;
    expect(state.tcp.port).toBe(10111);
    expect(state.tcp.fallback).toBe(true);
    expect(state.tcp.sentencesSent).toBe(0);
    expect(state.tcp.listening).toEqual([]);
    expect(state.tcp.clients).toEqual([{ address: "127.0.0.1", port: 0, bytesSent: 0 }]);
    expect(state.discovery).toEqual({ available: false, announced: false, name: null, failure: null });
  });

  it("offers the network's IPv4 addresses only while shared there", () => {
    const shared = readSharingState(HOST_STATE)!;
    expect(reachableHosts(shared)).toEqual(["127.0.0.1", "192.0.2.20"]);
    const local = readSharingState({ ...HOST_STATE, settings: { ...HOST_STATE.settings, network: false } })!;
    expect(reachableHosts(local)).toEqual(["127.0.0.1"]);
    expect(openCpnLine("127.0.0.1", 10111)).toBe("Network, TCP, 127.0.0.1, 10111");
  });
});
