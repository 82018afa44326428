// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { MagSolution, MagState } from "../logic/calibration";
import { MagScreen } from "./MagScreen";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

const mag = (patch: Partial<MagState>): MagState => ({
  phase: "idle",
  samples: 0,
  coverage: 0,
  fieldUt: null,
  solution: null,
  message: "Prêt pour une calibration magnétique.",
  ...patch,
});

const solution: MagSolution = {
  hardIronMilliUt: [1200, -340, 55],
  softIronScaled: [
    [1010000, 2000, 0],
    [2000, 990000, 0],
    [0, 0, 1000000],
  ],
  normRefMilliUt: 48000,
  normTolMilliUt: 12000,
  cvBeforePercent: 12.34,
  cvAfterPercent: 2,
  coveragePercent: 92,
  sampleCount: 640,
  mode2d: true,
};

const stat = (label: string) =>
  [...document.querySelectorAll(".mini")].find((m) => m.querySelector(".mini-label")!.textContent === label)!.querySelector(".mini-value")!
    .textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("capture card", () => {
  it.each([
    [299, 100, "300 / 75%", "hint"],
    [300, 74, "300 / 75%", "hint"],
    [300, 75, "OK", "hint good"],
  ])("%s samples at %s %% reads %s", async (samples, coverage, objective, hintClass) => {
    await renderScreen(<MagScreen />, {
      state: { mag: mag({ phase: "capturing", samples, coverage, message: "Capture en cours, tournez lentement." }) },
    });
    expect(stat("OBJECTIF")).toBe(objective);
    expect(screen.getByText("Capture en cours, tournez lentement.").className).toBe(hintClass);
    expect(document.querySelector(".coverage-value")!.textContent).toBe(`${coverage}%`);
    expect((document.querySelector(".progress-bar") as HTMLElement).style.width).toBe(`${coverage}%`);
  });

  it.each([
    [48.25, "48,3 µT"],
    [48.0, "48 µT"],
    [null, "—"],
  ])("field %s shows %s", async (fieldUt, shown) => {
    await renderScreen(<MagScreen />, { state: { mag: mag({ fieldUt }) } });
    expect(stat("CHAMP")).toBe(shown);
  });

  it("shows an antenna line as received and a message already translated unchanged", async () => {
    const rig = await renderScreen(<MagScreen />, { lang: "en", state: { mag: mag({ message: "SL MAG_CAL saved=1" }) } });
    expect(screen.getByText("SL MAG_CAL saved=1")).toBeTruthy();
    rig.set({ mag: mag({ message: "Prêt pour une calibration magnétique." }) });
    expect(screen.getByText("Ready for a magnetic calibration.")).toBeTruthy();
  });
});

describe("buttons per phase", () => {
  it.each<[string, MagState["phase"], boolean, [boolean, boolean, boolean]]>([
    ["idle, connected", "idle", true, [true, false, true]],
    ["computed, connected", "computed", true, [true, false, true]],
    ["capturing, connected", "capturing", true, [false, true, true]],
    ["idle, disconnected", "idle", false, [false, false, true]],
    ["capturing, disconnected", "capturing", false, [false, true, true]],
  ])("%s", async (_name, phase, connected, [start, finish, cancel]) => {
    await renderScreen(<MagScreen />, { state: { mag: mag({ phase }), ...(connected ? { connection: CONNECTED } : {}) } });
    expect([!button("DÉMARRER").disabled, !button("TERMINER ET CALCULER").disabled, !button("ANNULER").disabled]).toEqual([
      start,
      finish,
      cancel,
    ]);
  });
});

describe("result card", () => {
  it("tells how to get a solution before there is one", async () => {
    await renderScreen(<MagScreen />);
    expect(screen.getByText("Terminez une capture pour afficher la solution hard-iron / soft-iron.")).toBeTruthy();
  });

  it("shows the grade, the figures and the exact line applying will send; the class stays French", async () => {
    const rig = await renderScreen(<MagScreen />, {
      lang: "en",
      state: { mag: mag({ phase: "computed", solution }), connection: CONNECTED },
    });
    const quality = document.querySelector(".quality")!;
    expect(quality.textContent).toBe("QUALITY : GOOD");
    expect(quality.className).toBe("quality bonne");
    expect(stat("CONSISTENCY BEFORE")).toBe("±12,3%");
    expect(stat("CONSISTENCY AFTER")).toBe("±2%");
    expect(stat("REFERENCE")).toBe("48 µT");
    expect(stat("TYPE")).toBe("2D");
    const command = document.querySelector(".command")!.textContent!;
    expect(command).toBe(
      "MAG_CAL_SET en=1 guard=1 hx=1200 hy=-340 hz=55 a00=1010000 a01=2000 a02=0 a10=2000 a11=990000 a12=0 a20=0 a21=0 a22=1000000 norm=48000 tol=12000",
    );
    fireEvent.click(button("APPLY AND SAVE"));
    await rig.settle();
    expect(rig.bridge.sentLines()[0]).toBe(command);
  });

  it("cannot apply while disconnected", async () => {
    await renderScreen(<MagScreen />, { state: { mag: mag({ phase: "computed", solution: { ...solution, cvAfterPercent: 9 } }) } });
    expect(button("APPLIQUER ET ENREGISTRER").disabled).toBe(true);
    expect(document.querySelector(".quality")!.className).toBe("quality faible");
  });
});
