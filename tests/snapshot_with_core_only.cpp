// Built, never run: the snapshot, the record of the readings and the plain
// headers the view takes from the session, compiled with the session's folder
// and Qt Core alone. An include of the connection, the websocket library or
// anything of Qt's GUI from any of them fails the build here.
#include "mer_statistics.h"
#include "monitor_snapshot.h"
#include "readings_record.h"
#include "readouts.h"
#include "trend_plot.h"
