#include "platform/speech/output/PulseProperties.h"

#include <pulse/proplist.h>

namespace talvira {

void PulseProplistFree::operator()(pa_proplist* list) const noexcept {
    pa_proplist_free(list);
}

PulseProplist pulseClientProperties() {
    PulseProplist list(pa_proplist_new());
    if (!list)
        return list;
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_NAME, "Talvira");
    // The same id names the desktop file and the installed icon, so a mixer that looks either
    // up finds ours.
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ID, TALVIRA_APP_ID);
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ICON_NAME, TALVIRA_APP_ID);
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_VERSION, TALVIRA_VERSION);
    return list;
}

PulseProplist pulseStreamProperties() {
    PulseProplist list(pa_proplist_new());
    if (!list)
        return list;
    // What plays is synthetic speech that someone listens to in order to hear a text: the
    // same kind of sound as a screen reader's, not music or a mix being produced. Under "a11y"
    // ducking policies lower music beneath it and routing keeps it with other spoken output.
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_ROLE, "a11y");
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_NAME, "Speech");
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ID, TALVIRA_APP_ID);
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ICON_NAME, TALVIRA_APP_ID);
    return list;
}

} // namespace talvira
