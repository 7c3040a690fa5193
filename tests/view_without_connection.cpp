// Built, never run: the view's headers compiled with the session's and the
// view's folders and Qt Widgets alone, without the websocket library's
// headers. Whatever draws the snapshots must not depend on the connection
// that made them; an include of the session or the connection from any of
// these fails the build here.
#include "calibration_widget.h"
#include "trend_chart.h"
