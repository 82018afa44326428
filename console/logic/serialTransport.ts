// The console's side of the serial commands and events. One instance for the
// page; the store installs its handlers and reads the byte counters.

import type { Bridge } from "./bridge";
import {
  readBluetoothStatus,
  readPortList,
  type BluetoothStatus,
  readSerialData,
  readStatePayload,
  type SerialDataPayload,
  type SerialPortInfo,
  type SerialStatePayload,
} from "./hostPayloads";

const utf8 = new TextEncoder();

export class SerialTransport {
  /** Bytes written to the antenna, terminators included; never reset. */
  bytesSent = 0;
  /** Bytes the host reported reading; never reset. */
  bytesReceived = 0;
  onData: ((payload: SerialDataPayload) => void) | null = null;
  onState: ((payload: SerialStatePayload) => void) | null = null;
  /** Paired Bluetooth antennas came or went, or the adapter changed. */
  onPortsChanged: (() => void) | null = null;

  private subscriptions: (() => void)[] = [];

  constructor(readonly bridge: Bridge) {}

  init(): void {
    if (this.subscriptions.length > 0) return;
    this.subscriptions = [
      this.bridge.subscribe("serial-data", (event) => {
        const payload = readSerialData(event.payload);
        this.bytesReceived += payload.bytes;
        this.onData?.(payload);
      }),
      this.bridge.subscribe("serial-state", (event) => {
        this.onState?.(readStatePayload(event.payload));
      }),
      this.bridge.subscribe("serial-ports-changed", () => {
        this.onPortsChanged?.();
      }),
    ];
  }

  dispose(): void {
    for (const unsubscribe of this.subscriptions) unsubscribe();
    this.subscriptions = [];
  }

  async listPorts(): Promise<SerialPortInfo[]> {
    return readPortList(await this.bridge.invoke("list_serial_ports"));
  }

  async bluetoothStatus(): Promise<BluetoothStatus> {
    return readBluetoothStatus(await this.bridge.invoke("bluetooth_status"));
  }

  async bluetoothPowerOn(): Promise<void> {
    await this.bridge.invoke("bluetooth_power_on");
  }

  async openBluetoothSettings(): Promise<void> {
    await this.bridge.invoke("open_bluetooth_settings");
  }

  async connect(portName: string, baudRate: number): Promise<void> {
    await this.bridge.invoke("connect_serial", { portName, baudRate });
  }

  async disconnect(): Promise<void> {
    await this.bridge.invoke("disconnect_serial");
  }

  async sendLine(line: string): Promise<void> {
    await this.bridge.invoke("send_line", { line });
    // The host appends CR LF and writes the text as UTF-8.
    this.bytesSent += utf8.encode(line).length + 2;
  }
}
