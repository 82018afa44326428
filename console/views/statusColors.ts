// The status words and colours, for screens that only need those.
export {
  connectionStatus,
  constellationColor,
  constellationLetter,
  fixColor,
  rtkStatus,
  trafficDirectionColor,
  unavailableWords,
  isUnavailableText,
  type StatusLook,
} from "./format";
