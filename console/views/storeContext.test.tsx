// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage, ScriptedBridge } from "../logic/scriptedBridge";
import { SerialTransport } from "../logic/serialTransport";
import { I18nProvider, loadStoredLanguage } from "./i18n";
import { AppStoreProvider, useStore } from "./storeContext";

afterEach(cleanup);

const renders = { telemetry: 0, terminal: 0 };

function TelemetryView() {
  const telemetry = useStore((s) => s.telemetry);
  renders.telemetry++;
  return <span data-testid="fix">{telemetry.gnss.fix}</span>;
}

function TerminalView() {
  const { consoleMessages } = useStore();
  renders.terminal++;
  return <span data-testid="lines">{consoleMessages.length}</span>;
}

describe("AppStoreProvider and useStore", () => {
  it("starts the store once, redraws a view only when what it selected changed, and ends the subscriptions", async () => {
    const bridge = new ScriptedBridge();
    bridge.on("list_serial_ports", () => [{ name: "/dev/rfcomm0", label: "Stelo", port_type: "Bluetooth" }]);
    const storage = new MemoryStorage({ "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "1" });
    const view = render(
      <StrictMode>
        <I18nProvider>
          <AppStoreProvider transport={new SerialTransport(bridge)} storage={storage}>
            <TelemetryView />
            <TerminalView />
          </AppStoreProvider>
        </I18nProvider>
      </StrictMode>,
    );
    await act(async () => {});
    expect(bridge.callsOf("list_serial_ports")).toHaveLength(1);
    expect(bridge.callsOf("connect_serial")).toHaveLength(1);
    expect(bridge.activeSubscriptions).toBe(9);

    renders.telemetry = 0;
    renders.terminal = 0;
    act(() => bridge.emit("serial-data", { text: "SL DIAG ok\r\n", bytes: 12 }));
    expect(screen.getByTestId("lines").textContent).toBe("1");
    expect(renders.telemetry).toBe(0);
    expect(renders.terminal).toBeGreaterThan(0);

    act(() =>
      bridge.emit("serial-data", { text: "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56\r\n", bytes: 72 }),
    );
    expect(screen.getByTestId("fix").textContent).toBe("GNSS");

    view.unmount();
    expect(bridge.activeSubscriptions).toBe(0);
  });

  it("translates the store's notices in the language in force", async () => {
    localStorage.setItem("stelo.lang", "en");
    loadStoredLanguage();
    const bridge = new ScriptedBridge().fail("list_serial_ports", "udev indisponible");
    render(
      <I18nProvider>
        <AppStoreProvider transport={new SerialTransport(bridge)} storage={new MemoryStorage()}>
          <TerminalText />
        </AppStoreProvider>
      </I18nProvider>,
    );
    await act(async () => {});
    expect(screen.getByTestId("text").textContent).toBe("— Ports unavailable : udev indisponible");
  });

  it("refuses use outside the provider", () => {
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(() => render(<TerminalView />)).toThrow("useStore doit être utilisé sous <AppStoreProvider>");
    } finally {
      console.error = quiet;
    }
  });
});

function TerminalText() {
  const messages = useStore((s) => s.consoleMessages);
  return <span data-testid="text">{messages.map((m) => m.text).join("\n")}</span>;
}
