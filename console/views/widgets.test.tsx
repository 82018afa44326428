// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, Card, Metric, StatusChip, Switch } from "./widgets";

afterEach(cleanup);

describe("Metric", () => {
  it.each([
    ["absent", undefined, "—", false],
    ["null", null, "—", false],
    ["empty", "", "—", false],
    ["the text null", "null", "—", false],
    ["zero", "0", "0", true],
    ["a value", "12,5", "12,5", true],
  ])("%s shows %j and the unit only with a value", (_name, value, shown, withUnit) => {
    const { container } = render(<Metric label="Préc." value={value} unit="m" />);
    expect(container.querySelector(".metric-label")!.textContent).toBe("PRÉC.");
    expect(container.querySelector(".metric-value strong")!.textContent).toBe(shown);
    expect(container.querySelector(".metric-unit")?.textContent).toBe(withUnit ? "m" : undefined);
  });

  it("lays out horizontally on request", () => {
    const { container } = render(<Metric label="TX" value="1" horizontal />);
    expect(container.firstElementChild!.className).toBe("metric horizontal");
  });
});

describe("Button", () => {
  it.each([
    [{}, "btn primary"],
    [{ ghost: true }, "btn ghost"],
    [{ danger: true, ghost: true }, "btn danger"],
    [{ danger: true, full: true }, "btn danger full"],
  ])("%j has classes %s", (flags, classes) => {
    render(<Button text="Démarrer" onClick={() => undefined} {...flags} />);
    const button = screen.getByRole("button");
    expect(button.className).toBe(classes);
    expect(button.textContent).toBe("DÉMARRER");
  });

  it("ignores clicks while disabled", () => {
    const onClick = vi.fn();
    render(<Button text="Envoyer" onClick={onClick} disabled />);
    fireEvent.click(screen.getByRole("button"));
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("Switch", () => {
  it.each([true, false])("checked=%s exposes its state and asks for the opposite", (checked) => {
    const onChange = vi.fn();
    render(<Switch checked={checked} onChange={onChange} />);
    const sw = screen.getByRole("switch");
    expect(sw.getAttribute("aria-checked")).toBe(String(checked));
    expect(sw.classList.contains("on")).toBe(checked);
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(!checked);
  });
});

describe("Card and StatusChip", () => {
  it("a clickable card runs its action from anywhere inside", () => {
    const onClick = vi.fn();
    const { container } = render(
      <Card title="Cap & Attitude" onClick={onClick} className="extra">
        <p>inside</p>
      </Card>,
    );
    expect(container.firstElementChild!.className).toBe("card clickable extra");
    expect(container.querySelector(".card-header")!.textContent).toBe("CAP & ATTITUDE");
    fireEvent.click(screen.getByText("inside"));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("a card without title or icon has no header", () => {
    const { container } = render(<Card>x</Card>);
    expect(container.querySelector(".card-header")).toBeNull();
    expect(container.firstElementChild!.className).toBe("card");
  });

  it("a status chip upper-cases its word and tints itself with the colour", () => {
    const { container } = render(<StatusChip status="Reconnexion…" color="var(--warning)" />);
    const chip = container.querySelector(".status-chip") as HTMLElement;
    expect(chip.textContent).toBe("RECONNEXION…");
    expect(chip.style.color).toBe("var(--warning)");
  });
});
