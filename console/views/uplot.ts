// The charting library, loaded after the guard of the language it reads.
import "./chartLocale";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";

export default uPlot;
