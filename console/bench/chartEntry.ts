// What the chart benchmark loads into the running application's page: the
// charts' memory and the chart exactly as the screens make it.
export { ChartHistory } from "../logic/chartHistory";
export { readChartTheme } from "../views/chartTheme";
export { createTimePlot } from "../views/timePlot";
