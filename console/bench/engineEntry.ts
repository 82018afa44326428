// What the whole-application bench loads into the running page to time the
// decoders in the application's own engine.
export { TelemetryDecoder } from "../logic/telemetry";
export { parseNmeaSentence } from "nmea-simple";
