// A caster's table of sources as the console reads it, and the list the
// mountpoint browser shows: nearest first when the antenna has a position,
// narrowed by a filter text.

export interface MountpointEntry {
  mountpoint: string;
  identifier: string;
  format: string;
  formatDetails: string;
  carrier: number;
  navSystems: string;
  network: string;
  country: string;
  latitude: number | null;
  longitude: number | null;
  /** The caster wants the client's position (GGA). */
  nmea: boolean;
  /** 0 single base, 1 network. */
  solution: number;
  generator: string;
  compression: string;
  authentication: string;
  fee: boolean;
  bitrate: number | null;
  misc: string;
}

export interface Sourcetable {
  mountpoints: MountpointEntry[];
  casters: Record<string, unknown>[];
  networks: Record<string, unknown>[];
  /** Lines the host could not read. */
  skipped: number;
}

export interface BrowseRow {
  entry: MountpointEntry;
  /** Great-circle distance from the antenna, km; null without both positions. */
  distanceKm: number | null;
}

type Loose = Record<string, unknown>;

function isRecord(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/**
 * A virtual mountpoint has no place of its own, and casters write 0.00/0.00
 * for it: that is an unknown position, not a point in the Gulf of Guinea.
 */
function position(latitude: number | null, longitude: number | null): Pick<MountpointEntry, "latitude" | "longitude"> {
  if (latitude === 0 && longitude === 0) return { latitude: null, longitude: null };
  return { latitude, longitude };
}

function readEntry(value: unknown): MountpointEntry | null {
  if (!isRecord(value) || typeof value.mountpoint !== "string" || value.mountpoint === "") return null;
  return {
    mountpoint: value.mountpoint,
    identifier: text(value.identifier),
    format: text(value.format),
    formatDetails: text(value.formatDetails),
    carrier: num(value.carrier) ?? 0,
    navSystems: text(value.navSystems),
    network: text(value.network),
    country: text(value.country),
    ...position(num(value.latitude), num(value.longitude)),
    nmea: value.nmea === true,
    solution: num(value.solution) ?? 0,
    generator: text(value.generator),
    compression: text(value.compression),
    authentication: text(value.authentication) || "N",
    fee: value.fee === true,
    bitrate: num(value.bitrate),
    misc: text(value.misc),
  };
}

/**
 * Whether the host's record already holds every member with the type the
 * console uses, as the host writes them: then it is kept as it is instead of
 * copied. A large caster lists thousands of mountpoints, and copying each one
 * costs more than checking it.
 */
function isWellFormed(v: Loose): v is Loose & MountpointEntry {
  return (
    typeof v.mountpoint === "string" &&
    v.mountpoint !== "" &&
    typeof v.identifier === "string" &&
    typeof v.format === "string" &&
    typeof v.formatDetails === "string" &&
    isFiniteNumber(v.carrier) &&
    typeof v.navSystems === "string" &&
    typeof v.network === "string" &&
    typeof v.country === "string" &&
    (v.latitude === null || isFiniteNumber(v.latitude)) &&
    (v.longitude === null || isFiniteNumber(v.longitude)) &&
    !(v.latitude === 0 && v.longitude === 0) &&
    typeof v.nmea === "boolean" &&
    isFiniteNumber(v.solution) &&
    typeof v.generator === "string" &&
    typeof v.compression === "string" &&
    typeof v.authentication === "string" &&
    v.authentication !== "" &&
    typeof v.fee === "boolean" &&
    (v.bitrate === null || isFiniteNumber(v.bitrate)) &&
    typeof v.misc === "string"
  );
}

function isFiniteNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

/** The host's reply, checked member by member; anything else reads as an empty table. */
export function readSourcetable(value: unknown): Sourcetable {
  const p = isRecord(value) ? value : {};
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  const items = list(p.mountpoints);
  const mountpoints: MountpointEntry[] = [];
  for (let i = 0; i < items.length; i++) {
    const item: unknown = items[i];
    if (isRecord(item) && isWellFormed(item)) {
      mountpoints.push(item);
      continue;
    }
    const entry = readEntry(item);
    if (entry) mountpoints.push(entry);
  }
  return {
    mountpoints,
    casters: list(p.casters).filter(isRecord),
    networks: list(p.networks).filter(isRecord),
    skipped: num(p.skipped) ?? 0,
  };
}

const EARTH_RADIUS_KM = 6371.0088;
const toRadians = (deg: number) => (deg * Math.PI) / 180;

/** Great-circle distance (haversine) in km. Longitudes may run 0-360. */
export function greatCircleKm(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dLat = toRadians(lat2 - lat1);
  const dLon = toRadians(lon2 - lon1);
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(toRadians(lat1)) * Math.cos(toRadians(lat2)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(a)));
}

export interface Position {
  lat: number;
  lon: number;
}

/**
 * The antenna moves a little with every fix; the list is sorted again only
 * once it has moved this far from where its distances were measured, half
 * the 0.1 km the nearest distances are shown to.
 */
export const RESORT_DISTANCE_KM = 0.05;

/** The position to measure from: `anchor` until `current` is RESORT_DISTANCE_KM away from it. */
export function measuredFrom(anchor: Position | null, current: Position | null): Position | null {
  if (current === null) return null;
  if (anchor !== null && greatCircleKm(anchor.lat, anchor.lon, current.lat, current.lon) < RESORT_DISTANCE_KM) return anchor;
  return current;
}

// Each entry's searchable text, made once: a keystroke in the filter goes
// over every entry of a table that may hold thousands.
const haystacks = new WeakMap<MountpointEntry, string>();

function haystackOf(entry: MountpointEntry): string {
  let text = haystacks.get(entry);
  if (text === undefined) {
    text = [entry.mountpoint, entry.identifier, entry.format, entry.navSystems, entry.network, entry.country, entry.misc]
      .join(" ")
      .toLowerCase();
    haystacks.set(entry, text);
  }
  return text;
}

function matches(entry: MountpointEntry, words: string[]): boolean {
  if (words.length === 0) return true;
  const haystack = haystackOf(entry);
  return words.every((w) => haystack.includes(w));
}

/**
 * The rows to show: those whose texts hold every word of `filter`, nearest
 * first when there is a position (mountpoints without one last), otherwise
 * in the caster's order.
 */
export function browseRows(mountpoints: readonly MountpointEntry[], position: Position | null, filter: string): BrowseRow[] {
  const words = filter
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
  const rows: BrowseRow[] = [];
  const from = position === null ? null : new DistanceFrom(position);
  for (let i = 0; i < mountpoints.length; i++) {
    const entry = mountpoints[i];
    if (!matches(entry, words)) continue;
    const distanceKm =
      from !== null && entry.latitude !== null && entry.longitude !== null ? from.km(entry.latitude, entry.longitude) : null;
    rows.push({ entry, distanceKm });
  }
  return from === null ? rows : nearestFirst(rows);
}

/** Great-circle distances from one point, its cosine worked out once. */
class DistanceFrom {
  private readonly lat: number;
  private readonly lon: number;
  private readonly cosLat: number;

  constructor(position: Position) {
    this.lat = position.lat;
    this.lon = position.lon;
    this.cosLat = Math.cos(toRadians(position.lat));
  }

  km(lat: number, lon: number): number {
    const dLat = toRadians(lat - this.lat);
    const dLon = toRadians(lon - this.lon);
    const sLat = Math.sin(dLat / 2);
    const sLon = Math.sin(dLon / 2);
    const a = sLat * sLat + this.cosLat * Math.cos(toRadians(lat)) * sLon * sLon;
    return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(a)));
  }
}

// Sort keys: the distance in whole centimetres above the row's place in the
// caster's order. Both are whole numbers and their sum stays below 2^53, so a
// key is exact, its order is the rows' order, equal distances keep the
// caster's order, and the keys sort as plain numbers (the engine's native
// typed-array sort, no comparison callback: it is the costly part on a
// table of thousands). Half the Earth's circumference is 2.0e9 cm; rows
// without a distance get a key above any distance.
const PLACE_BITS = 2 ** 20;
const NO_DISTANCE_CM = 2 ** 32;

function nearestFirst(rows: BrowseRow[]): BrowseRow[] {
  const n = rows.length;
  if (n < 2) return rows;
  if (n > PLACE_BITS) return rows.sort(compareDistances);
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const km = rows[i].distanceKm;
    const cm = km === null ? NO_DISTANCE_CM : Math.min(NO_DISTANCE_CM - 1, Math.round(km * 1e5));
    keys[i] = cm * PLACE_BITS + i;
  }
  keys.sort();
  const sorted: BrowseRow[] = new Array<BrowseRow>(n);
  for (let i = 0; i < n; i++) sorted[i] = rows[keys[i] % PLACE_BITS];
  return sorted;
}

/** Stable: equal distances keep the caster's order. */
function compareDistances(a: BrowseRow, b: BrowseRow): number {
  if (a.distanceKm === null || b.distanceKm === null) return (a.distanceKm === null ? 1 : 0) - (b.distanceKm === null ? 1 : 0);
  return a.distanceKm - b.distanceKm;
}
