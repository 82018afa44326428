// Correction (NTRIP) settings as the user keeps them, the catalogue of
// correction providers that pre-fills them, and the reduction to the seven
// caster settings the host takes.

export interface RtkSettings {
  providerId: string;
  host: string;
  port: number;
  mountPoint: string;
  username: string;
  password: string;
  sendNmeaGga: boolean;
  useTls: boolean;
  autoStart: boolean;
}

/** The caster settings the host's ntrip_test and ntrip_start take, in this order. */
export interface NtripSettings {
  host: string;
  port: number;
  mountPoint: string;
  username: string;
  password: string;
  sendNmeaGga: boolean;
  useTls: boolean;
}

export interface NtripProvider {
  id: string;
  name: string;
  /** French; shown through the translation lookup. */
  description: string;
  defaultHost?: string;
  defaultPort?: number;
  defaultMountPoint?: string;
  /** Only false has an effect: the screen marks the credential optional. */
  requiresUsername?: boolean;
  requiresPassword?: boolean;
  /** French; shown as a bulleted list through the translation lookup. */
  requirements: readonly string[];
}

export const DEFAULT_NTRIP_PORT = 2101;

export const defaultRtkSettings: Readonly<RtkSettings> = Object.freeze({
  providerId: "rtkdata",
  host: "",
  port: DEFAULT_NTRIP_PORT,
  mountPoint: "",
  username: "",
  password: "",
  sendNmeaGga: true,
  useTls: false,
  autoStart: false,
});

const CENTIPEDE_CASTER = "caster.centipede.fr";

export const ntripProviders: readonly NtripProvider[] = Object.freeze(
  [
    {
      id: "rtkdata",
      name: "RTKdata",
      description: "Network RTK via NTRIP avec mountpoint AUTO ou régional.",
      defaultMountPoint: "AUTO",
      requirements: [
        "Serveur régional ou IP fournis par RTKdata",
        "Port NTRIP, souvent 2101",
        "Identifiant NTRIP dédié et mot de passe",
        "Mountpoint en majuscules, par exemple AUTO",
      ],
    },
    {
      id: "hxgn_smartnet",
      name: "HxGN SmartNet / Leica",
      description: "Réseau RTK commercial compatible récepteurs GNSS ouverts.",
      requirements: [
        "Abonnement SmartNet actif",
        "Caster, port et mountpoint fournis par la zone SmartNet",
        "Login et mot de passe NTRIP",
        "Envoi GGA requis pour les flux réseau",
      ],
    },
    {
      id: "trimble_vrs_now",
      name: "Trimble VRS Now",
      description: "Service VRS RTK Trimble diffusé via internet/NTRIP.",
      requirements: [
        "Abonnement VRS Now actif dans la région",
        "Adresse caster et port du réseau Trimble",
        "Identifiants NTRIP du compte terrain",
        "Mountpoint VRS/RTCM adapté au rover",
      ],
    },
    {
      id: "topnet_live",
      name: "Topcon Topnet Live",
      description: "Correction GNSS Topcon avec accès NTRIP.",
      requirements: [
        "Abonnement Topnet Live",
        "Identifiants NTRIP reçus séparément du portail web",
        "Caster, port et mountpoint de la zone de travail",
        "Position GGA pour les mountpoints réseau",
      ],
    },
    {
      id: "geodnet",
      name: "GEODNET RTK",
      description: "Réseau RTK communautaire/commercial avec mountpoints AUTO.",
      defaultHost: "rtk.geodnet.com",
      defaultPort: 2101,
      defaultMountPoint: "AUTO",
      requirements: [
        "Compte GEODNET et accès RTK actif",
        "Login et mot de passe NTRIP",
        "Mountpoint AUTO ou variante de référentiel",
        "Connexion internet stable côté rover",
      ],
    },
    {
      id: "centipede",
      name: "Centipede-RTK",
      description: "Réseau collaboratif gratuit, très utilisé en France.",
      defaultHost: CENTIPEDE_CASTER,
      defaultPort: 2101,
      defaultMountPoint: "NEAR",
      requiresUsername: false,
      requiresPassword: false,
      requirements: [
        `Caster ${CENTIPEDE_CASTER}`,
        "Mountpoint NEAR, ou NEAR4 pour certains anciens systèmes",
        "GGA activé pour sélectionner la base proche",
        "Login k/vorablund si le client demande des identifiants",
        "Pas d'abonnement requis",
      ],
    },
    {
      id: "rtk2go",
      name: "RTK2go",
      description: "Caster NTRIP public pour bases RTK publiées par les utilisateurs.",
      defaultHost: "rtk2go.com",
      defaultPort: 2101,
      requiresUsername: false,
      requiresPassword: false,
      requirements: [
        "Mountpoint exact publié par la base",
        "Format RTCM compatible avec le rover",
        "Identifiants seulement si le flux les impose",
        "Service adapté aux tests et bases privées publiées",
      ],
    },
    {
      id: "emlid_caster",
      name: "Emlid Caster",
      description: "Caster cloud pour relier une base Emlid à un rover NTRIP.",
      defaultHost: "caster.emlid.com",
      defaultPort: 2101,
      requirements: [
        "Compte Emlid et projet configuré",
        "Mountpoint du rover ou de la base",
        "Identifiants générés par Emlid Flow",
        "Base RTK active envoyant des corrections",
      ],
    },
    {
      id: "point_one",
      name: "Point One Polaris",
      description: "Service RTK Polaris avec accès NTRIP ou protocole natif.",
      requirements: [
        "Abonnement Polaris RTK",
        "Accès NTRIP activé pour le device",
        "Identifiant unique, login et mot de passe NTRIP",
        "Caster et mountpoint fournis par Point One",
      ],
    },
    {
      id: "chcnav_swas",
      name: "CHCNAV SWAS",
      description: "Service RTK centimétrique mondial avec accès NTRIP.",
      requirements: [
        "Abonnement SWAS actif",
        "Caster NTRIP ou accès internet fourni par CHCNAV",
        "Identifiants de service",
        "Mountpoint compatible RTCM",
      ],
    },
    {
      id: "custom",
      name: "NTRIP personnalisé",
      description: "Tout caster NTRIP compatible RTCM.",
      requirements: [
        "Adresse du caster",
        "Port et mountpoint exacts",
        "Identifiants si le caster utilise Basic Auth",
        "Format RTCM accepté par Corvel Stelo",
      ],
    },
  ].map((p) => Object.freeze({ ...p, requirements: Object.freeze(p.requirements) })),
);

/** The catalogue entry with this id, else the first one. */
export function findProvider(id: string): NtripProvider {
  return ntripProviders.find((p) => p.id === id) ?? ntripProviders[0];
}

/** The settings after choosing a provider: its caster defaults, the credentials and options kept. */
export function selectProvider(settings: Readonly<RtkSettings>, id: string): RtkSettings {
  const provider = ntripProviders.find((p) => p.id === id);
  return {
    ...settings,
    providerId: id,
    host: provider?.defaultHost ?? "",
    port: provider?.defaultPort ?? DEFAULT_NTRIP_PORT,
    mountPoint: provider?.defaultMountPoint ?? "",
  };
}

/** The port field as typed: a decimal integer, or 0 when the text is not one. */
export function portFromText(text: string): number {
  const n = parseInt(text.trim(), 10);
  return Number.isFinite(n) ? n : 0;
}

function normalizePort(port: unknown): number {
  const whole = Math.trunc(Number(port));
  if (Number.isNaN(whole) || whole === 0) return DEFAULT_NTRIP_PORT;
  return Math.min(Math.max(whole, 1), 65535);
}

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** The settings as sent to the host; never written back to the stored record. */
export function normalizeRtkSettings(settings: Readonly<RtkSettings>): RtkSettings {
  return {
    ...settings,
    providerId: settings.providerId === "" ? "rtkdata" : settings.providerId,
    host: trimmed(settings.host),
    port: normalizePort(settings.port),
    mountPoint: trimmed(settings.mountPoint).replace(/^\/+/, ""),
    username: trimmed(settings.username),
    password: trimmed(settings.password),
  };
}

/** The argument object of ntrip_test and ntrip_start: exactly the seven caster settings. */
export function toNtripArgs(settings: Readonly<RtkSettings>): { settings: NtripSettings } {
  const s = normalizeRtkSettings(settings);
  return {
    settings: {
      host: s.host,
      port: s.port,
      mountPoint: s.mountPoint,
      username: s.username,
      password: s.password,
      sendNmeaGga: s.sendNmeaGga,
      useTls: s.useTls,
    },
  };
}

/**
 * Stored JSON laid over the defaults: a missing field takes its default, text
 * that is not a JSON object gives the defaults. Values are taken as stored;
 * normalisation happens at send time.
 */
export function parseStoredRtkSettings(text: string | null): RtkSettings {
  if (text === null) return { ...defaultRtkSettings };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...defaultRtkSettings };
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...defaultRtkSettings };
  const result: RtkSettings = { ...defaultRtkSettings };
  const record = result as unknown as Record<string, unknown>;
  for (const key of Object.keys(defaultRtkSettings)) {
    if (Object.hasOwn(stored, key)) record[key] = (stored as Record<string, unknown>)[key];
  }
  return result;
}

/** The JSON kept in the page's storage: every field but the password, which lives in protected storage. */
export function storedRtkSettingsJson(settings: Readonly<RtkSettings>): string {
  const { password: _password, ...rest } = settings;
  return JSON.stringify(rest);
}
