// The small set of building blocks every screen is made of. Callers hand in
// texts already translated; the widgets only upper-case where the look asks
// for it (the plain Unicode mapping, accents kept: "Préc." → "PRÉC.").

import type { KeyboardEvent, ReactNode } from "react";

/** Shown wherever a value is missing. */
export const NO_VALUE = "—";

export function upper(text: string): string {
  return text.toUpperCase();
}

/** A value counts as missing when absent, empty, or the text "null". */
export function isMissing(value: string | null | undefined): boolean {
  return value === undefined || value === null || value === "" || value === "null";
}

export interface CardProps {
  title?: string;
  icon?: ReactNode;
  onClick?: () => void;
  className?: string;
  children?: ReactNode;
}

export function Card({ title, icon, onClick, className, children }: CardProps) {
  let classes = "card";
  if (onClick) classes += " clickable";
  if (className) classes += ` ${className}`;
  const onKeyDown = onClick
    ? (e: KeyboardEvent) => {
        if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          onClick();
        }
      }
    : undefined;
  return (
    <section
      className={classes}
      onClick={onClick}
      onKeyDown={onKeyDown}
      role={onClick ? "button" : undefined}
      tabIndex={onClick ? 0 : undefined}
    >
      {(title !== undefined || icon !== undefined) && (
        <div className="card-header">
          {icon}
          {title !== undefined && <span>{upper(title)}</span>}
        </div>
      )}
      {children}
    </section>
  );
}

interface MetricFrameProps {
  label: string;
  horizontal?: boolean;
  children: ReactNode;
}

function MetricFrame({ label, horizontal = false, children }: MetricFrameProps) {
  return (
    <div className={horizontal ? "metric horizontal" : "metric"}>
      <span className="metric-label">{upper(label)}</span>
      {children}
    </div>
  );
}

export interface MetricProps {
  label: string;
  value?: string | null;
  unit?: string;
  horizontal?: boolean;
}

export function Metric({ label, value, unit = "", horizontal = false }: MetricProps) {
  const missing = isMissing(value);
  return (
    <MetricFrame label={label} horizontal={horizontal}>
      <span className="metric-value reading">
        <strong>{missing ? NO_VALUE : value}</strong>
        {!missing && unit !== "" && <em className="metric-unit">{unit}</em>}
      </span>
    </MetricFrame>
  );
}

export interface StatusChipProps {
  status: string;
  color: string;
}

export function StatusChip({ status, color }: StatusChipProps) {
  return (
    <span className="status-chip" style={{ color, background: `color-mix(in srgb, ${color} 14%, transparent)` }}>
      <span className="status-dot" style={{ background: color }} />
      {upper(status)}
    </span>
  );
}

export interface StatusMetricProps extends StatusChipProps {
  label: string;
  horizontal?: boolean;
}

export function StatusMetric({ label, status, color, horizontal = false }: StatusMetricProps) {
  return (
    <MetricFrame label={label} horizontal={horizontal}>
      <span className="metric-value">
        <StatusChip status={status} color={color} />
      </span>
    </MetricFrame>
  );
}

export function SectionHeader({ title, action }: { title: string; action?: ReactNode }) {
  return (
    <div className="section-header">
      <span>{upper(title)}</span>
      {action}
    </div>
  );
}

export function Divider() {
  return <hr className="divider" />;
}

export interface ButtonProps {
  text: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  ghost?: boolean;
  full?: boolean;
  icon?: ReactNode;
}

export function Button({ text, onClick, disabled = false, danger = false, ghost = false, full = false, icon }: ButtonProps) {
  const variant = danger ? "danger" : ghost ? "ghost" : "primary";
  return (
    <button type="button" className={full ? `btn ${variant} full` : `btn ${variant}`} onClick={onClick} disabled={disabled}>
      {icon}
      {upper(text)}
    </button>
  );
}

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
}

export function Switch({ checked, onChange, label }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={checked ? "switch on" : "switch"}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}

export interface ToggleRowProps {
  title: string;
  subtitle: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ToggleRow({ title, subtitle, checked, onChange }: ToggleRowProps) {
  return (
    <div className="metric horizontal">
      <div>
        <div className="toggle-title">{upper(title)}</div>
        <div className="toggle-subtitle">{subtitle}</div>
      </div>
      <Switch checked={checked} onChange={onChange} label={title} />
    </div>
  );
}
