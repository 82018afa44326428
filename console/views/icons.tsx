// The console's line icons, drawn here on a 24-unit square so that nothing is
// fetched from outside the page: stroked in the current text colour, width 2,
// round caps and joins, never filled.

import type { ReactNode } from "react";

export interface IconProps {
  /** Pixel size of the square. */
  size?: number;
  className?: string;
}

function lineIcon(name: string, paths: ReactNode) {
  function Icon({ size = 16, className }: IconProps) {
    return (
      <svg
        className={className ? `icon icon-${name} ${className}` : `icon icon-${name}`}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
      >
        {paths}
      </svg>
    );
  }
  Icon.displayName = `Icon(${name})`;
  return Icon;
}

export const GaugeIcon = lineIcon(
  "gauge",
  <>
    <path d="M4.5 18a9 9 0 1 1 15 0" />
    <path d="M12 14l4-5" />
    <circle cx="12" cy="14" r="1.5" />
    <path d="M7 18h10" />
  </>,
);

export const TerminalIcon = lineIcon(
  "terminal",
  <>
    <path d="M5 7l5 5-5 5" />
    <path d="M12 18h7" />
  </>,
);

export const MapPinIcon = lineIcon(
  "map-pin",
  <>
    <path d="M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z" />
    <circle cx="12" cy="9.5" r="2.5" />
  </>,
);

export const CompassIcon = lineIcon(
  "compass",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M15.5 8.5l-2 5-5 2 2-5z" />
  </>,
);

export const MagnetIcon = lineIcon(
  "magnet",
  <>
    <path d="M5 4h4v8a3 3 0 0 0 6 0V4h4v8a7 7 0 0 1-14 0z" />
    <path d="M5 8h4" />
    <path d="M15 8h4" />
  </>,
);

export const SatelliteIcon = lineIcon(
  "satellite",
  <>
    <path d="M11 7l6 6-3 3-6-6z" />
    <path d="M8 4L5 7l3 3 3-3z" />
    <path d="M17 13l-3 3 3 3 3-3z" />
    <path d="M3 15a6 6 0 0 0 6 6" />
    <path d="M3 19a2 2 0 0 0 2 2" />
  </>,
);

export const GearIcon = lineIcon(
  "gear",
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </>,
);

export const ChipIcon = lineIcon(
  "chip",
  <>
    <rect x="6" y="6" width="12" height="12" rx="2" />
    <rect x="9.5" y="9.5" width="5" height="5" />
    <path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" />
  </>,
);

export const InfoIcon = lineIcon(
  "info",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 16v-5" />
    <path d="M12 8h.01" />
  </>,
);

export const GlobeIcon = lineIcon(
  "globe",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18" />
    <path d="M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18z" />
  </>,
);

export const BluetoothIcon = lineIcon("bluetooth", <path d="M7 7l10 10-5 4V3l5 4L7 17" />);

export const ArrowLeftIcon = lineIcon(
  "arrow-left",
  <>
    <path d="M19 12H5" />
    <path d="M11 6l-6 6 6 6" />
  </>,
);

export const ClipboardIcon = lineIcon(
  "clipboard",
  <>
    <rect x="5" y="4" width="14" height="17" rx="2" />
    <path d="M9 4V3h6v1M8.5 11l2 2 4-4M8.5 17h7" />
  </>,
);

export const ShipIcon = lineIcon(
  "ship",
  <>
    <path d="M3 14l2 5h14l2-5z" />
    <path d="M6 14V9h12v5" />
    <path d="M12 9V4" />
    <path d="M9 6h6" />
    <path d="M2 22c2 0 2-1.5 4-1.5s2 1.5 4 1.5 2-1.5 4-1.5 2 1.5 4 1.5 2-1.5 4-1.5" />
  </>,
);

export const UsbIcon = lineIcon(
  "usb",
  <>
    <path d="M8 2h8v6H8z" />
    <path d="M6 8h12v7a4 4 0 0 1-4 4h-4a4 4 0 0 1-4-4z" />
    <path d="M12 19v3" />
    <path d="M10.5 4.5v1M13.5 4.5v1" />
  </>,
);

export const CheckCircleIcon = lineIcon(
  "check-circle",
  <>
    <path d="M21 11.1V12a9 9 0 1 1-5.3-8.2" />
    <path d="M22 4L12 14l-3-3" />
  </>,
);

export const RefreshIcon = lineIcon(
  "refresh",
  <>
    <path d="M20 11a8 8 0 0 0-14.6-3.5" />
    <path d="M4 4v4h4" />
    <path d="M4 13a8 8 0 0 0 14.6 3.5" />
    <path d="M20 20v-4h-4" />
  </>,
);

export const CopyIcon = lineIcon(
  "copy",
  <>
    <rect x="9" y="9" width="12" height="12" rx="2" />
    <path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" />
  </>,
);

export const TrashIcon = lineIcon(
  "trash",
  <>
    <path d="M3 6h18" />
    <path d="M8 6V4h8v2" />
    <path d="M6 6l1 15h10l1-15" />
    <path d="M10 11v6M14 11v6" />
  </>,
);

export const SendIcon = lineIcon(
  "send",
  <>
    <path d="M22 2L11 13" />
    <path d="M22 2l-7 20-4-9-9-4z" />
  </>,
);

export const CircleCheckIcon = lineIcon(
  "circle-check",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M8.5 12l2.5 2.5 4.5-5" />
  </>,
);

export const CircleIcon = lineIcon("circle", <circle cx="12" cy="12" r="9" />);

export const MailIcon = lineIcon(
  "mail",
  <>
    <rect x="3" y="5" width="18" height="14" rx="2" />
    <path d="M3 7l9 6 9-6" />
  </>,
);
