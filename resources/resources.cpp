#include <QtCore/qglobal.h>

// Resources compiled into a static library are linked only when something names them.
void talviraInitResources() {
    Q_INIT_RESOURCE(talvira);
    Q_INIT_RESOURCE(pictures);
}
