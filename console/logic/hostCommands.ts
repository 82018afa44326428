// The host's commands and events as the console knows them: one typed map
// that the transports, the scripted bridge of the unit tests and the browser
// tests' stand-in all use, so that a misspelt name or a missing argument fails
// to compile rather than at run time.
//
// The wire: the page posts the JSON text of a `HostRequest` to the web view's
// message handler named `HOST_MESSAGE_HANDLER` and gets back the JSON text of
// a `HostReply`. The host delivers events in batches of [name, payload] pairs
// through the page's global named `HOST_EVENT_ENTRY`: its page extension calls
// `deliverText` with the batch's JSON text, a script evaluation (where the
// extension is not loaded) calls `deliver` with the batch. The host holds
// events until the page has posted `BRIDGE_READY_COMMAND`.
//
// A result or payload type is what the host sends when it keeps its side of
// the contract. What crosses the process boundary is still read at the edge
// (hostPayloads.ts, recordings.ts, sourcetable.ts): a malformed value reads as
// absent instead of reaching the store.

import type { BluetoothStatus, PortAccess, SerialPortInfo } from "./hostPayloads";
import type { RecordingExportState, TrackFormat, RecordingState, RecordingSummary, ReplayState } from "./recordings";
import type { NtripSettings } from "./rtkSettings";
import type { Sourcetable } from "./sourcetable";

/** The web view's message handler the page posts its commands to. */
export const HOST_MESSAGE_HANDLER = "stelo";

/** The page's global through which the host delivers its event batches. */
export const HOST_EVENT_ENTRY = "__steloBridge";

/** The command that tells the host the page can take events. */
export const BRIDGE_READY_COMMAND = "__bridge_ready";

type NoArgs = Record<string, never>;

interface Command<A, R> {
  args: A;
  result: R;
}

export interface HostCommandMap {
  // The link to the antenna.
  list_serial_ports: Command<NoArgs, SerialPortInfo[]>;
  /** The connected port's name; null when none is. */
  serial_status: Command<NoArgs, string | null>;
  connect_serial: Command<{ portName: string; baudRate: number }, null>;
  disconnect_serial: Command<NoArgs, null>;
  /** The host appends CR LF and writes the text as UTF-8. */
  send_line: Command<{ line: string }, null>;
  bluetooth_status: Command<NoArgs, BluetoothStatus>;
  bluetooth_power_on: Command<NoArgs, null>;
  open_bluetooth_settings: Command<NoArgs, null>;

  // The desktop.
  open_url: Command<{ url: string }, null>;
  /** The host's copy of the page's preferences; null before the first save. */
  preferences_get: Command<NoArgs, Record<string, string> | null>;
  preferences_set: Command<{ values: Record<string, string> }, null>;
  /** The caster password from protected storage; null when none is kept. */
  credential_get: Command<NoArgs, string | null>;
  credential_set: Command<{ secret: string }, null>;
  credential_delete: Command<NoArgs, null>;

  // The correction stream.
  /** Resolves with the caster's success message. */
  ntrip_test: Command<{ settings: NtripSettings }, string>;
  ntrip_sourcetable: Command<{ settings: NtripSettings }, Sourcetable>;
  ntrip_start: Command<{ settings: NtripSettings }, null>;
  ntrip_stop: Command<NoArgs, null>;
  ntrip_set_gga: Command<{ line: string | null }, null>;

  // Recordings and their replay.
  recording_start: Command<NoArgs, RecordingState>;
  recording_stop: Command<NoArgs, RecordingState>;
  recording_status: Command<NoArgs, RecordingState & { recordEveryConnection: boolean }>;
  recording_auto: Command<{ enabled: boolean }, null>;
  recording_list: Command<NoArgs, RecordingSummary[]>;
  recording_delete: Command<{ id: string }, null>;
  recording_show: Command<{ id: string }, null>;
  /** Opens the save dialog; "recording-export-state" events follow. */
  recording_export: Command<{ id: string; format: TrackFormat; title?: string | null }, null>;
  /** Each replay command answers with the replay's state; null when no recording is open. */
  replay_status: Command<NoArgs, ReplayState | null>;
  replay_speed: Command<{ speed: number }, ReplayState | null>;
  replay_pause: Command<{ paused: boolean }, ReplayState | null>;
  replay_seek: Command<{ positionMs: number }, ReplayState | null>;

  // A commissioning session and its report.
  commissioning_begin: Command<{ details: { vessel: string; installer: string; notes: string } }, { id: string }>;
  commissioning_step: Command<{ step: string; phase: "start" | "end" | "skip" }, { elapsedMs: number }>;
  commissioning_finish: Command<{ language: string }, { id: string; folder: string; pdf: string; json: string; verdicts: unknown }>;
  report_open: Command<{ id: string; kind: "pdf" | "json"; chooser: boolean }, null>;

  // Sharing the antenna with other programs: the host's state
  // (logic/sharing/sharingState.ts reads it), and a change of the choices,
  // only the members that change.
  sharing_status: Command<NoArgs, unknown>;
  sharing_set: Command<{ settings: Record<string, unknown> }, unknown>;

  // The bridge itself.
  [BRIDGE_READY_COMMAND]: Command<NoArgs, null>;
}

export type HostCommand = keyof HostCommandMap;

// Every name once, so that the list below cannot miss one of the map's.
const COMMAND_NAMES: Record<HostCommand, true> = {
  list_serial_ports: true,
  serial_status: true,
  connect_serial: true,
  disconnect_serial: true,
  send_line: true,
  bluetooth_status: true,
  bluetooth_power_on: true,
  open_bluetooth_settings: true,
  open_url: true,
  preferences_get: true,
  preferences_set: true,
  credential_get: true,
  credential_set: true,
  credential_delete: true,
  ntrip_test: true,
  ntrip_sourcetable: true,
  ntrip_start: true,
  ntrip_stop: true,
  ntrip_set_gga: true,
  recording_start: true,
  recording_stop: true,
  recording_status: true,
  recording_auto: true,
  recording_list: true,
  recording_delete: true,
  recording_show: true,
  recording_export: true,
  replay_status: true,
  replay_speed: true,
  replay_pause: true,
  replay_seek: true,
  commissioning_begin: true,
  commissioning_step: true,
  commissioning_finish: true,
  report_open: true,
  sharing_status: true,
  sharing_set: true,
  [BRIDGE_READY_COMMAND]: true,
};

/** The names of the host's commands. */
export const HOST_COMMANDS = Object.keys(COMMAND_NAMES) as HostCommand[];
export type CommandArgs<C extends HostCommand> = HostCommandMap[C]["args"];
export type CommandResult<C extends HostCommand> = HostCommandMap[C]["result"];

/** The arguments after the command's name: optional when the command takes none. */
export type CommandArgsParam<C extends HostCommand> = NoArgs extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

export interface HostEventMap {
  /** Text read from the port (decoded from UTF-8) and the number of bytes read. */
  "serial-data": { text: string; bytes: number };
  "serial-state": { state: string; message: string | null; access?: PortAccess };
  /** Paired Bluetooth antennas came or went, or the adapter changed. */
  "serial-ports-changed": null;
  "ntrip-state": { state: string; message: string | null };
  "ntrip-stats": {
    correctionsBytes: number;
    forwardedBytes: number;
    ggaSentCount: number;
    lastCorrectionAgeMs: number | null;
    crcErrors: number;
    lastInjectionAgeMs: number | null;
  };
  "ntrip-traffic": { direction: string; text: string };
  "recording-state": RecordingState;
  "replay-state": ReplayState | null;
  "recording-export-state": RecordingExportState;
  /** Sharing's state on every change, and about once a second while a client is connected. */
  "sharing-state": unknown;
}

export type HostEventName = keyof HostEventMap;

/** What the page posts to the message handler, as JSON text. */
export interface HostRequest<C extends HostCommand = HostCommand> {
  cmd: C;
  args: CommandArgs<C>;
}

/** What the host answers, as JSON text. */
export type HostReply = { ok: true; value: unknown } | { ok: false; error: string };

/** One batch of events as the host delivers it. */
export type HostEventBatch = [string, unknown][];
