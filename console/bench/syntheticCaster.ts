// A large caster's table as the host returns it, made up: the same
// pseudo-random table on every run, for the mountpoint browser's benches.

/** `count` mountpoint records in the host's reply shape. */
export function syntheticMountpoints(count: number) {
  // A fixed pseudo-random sequence, so every run reads the same table.
  let seed = 4242;
  function random(): number {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  }

  const COUNTRIES = ["FRA", "DEU", "ESP", "ITA", "NOR", "GBR", "NLD", "USA", "JPN", "AUS"];
  return Array.from({ length: count }, (_, i) => ({
    mountpoint: `MP${String(i).padStart(5, "0")}`,
    identifier: `Station ${i}`,
    format: i % 3 === 0 ? "RTCM 3.2" : "RTCM 3.3",
    formatDetails: "1004(1),1005(10),1077(1),1087(1),1097(1),1127(1)",
    carrier: 2,
    navSystems: i % 2 === 0 ? "GPS+GLO+GAL+BDS" : "GPS+GLO",
    network: `NET${i % 40}`,
    country: COUNTRIES[i % COUNTRIES.length],
    latitude: Math.round((random() * 140 - 70) * 100) / 100,
    longitude: Math.round((random() * 360 - 180) * 100) / 100,
    nmea: i % 5 === 0,
    solution: i % 5 === 0 ? 1 : 0,
    generator: "Trimble NetR9",
    compression: "none",
    authentication: "B",
    fee: false,
    bitrate: 9600,
    misc: "",
  }));
}
