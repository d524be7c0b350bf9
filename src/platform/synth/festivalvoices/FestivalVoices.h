#pragma once

// The Festival voices installed on this machine, found the way Festival itself finds them (each
// folder of the voice path's language folders that holds festvox/NAME.scm is the voice NAME),
// and described from the voice's own declaration in that file. Reads a few small files and
// starts no Festival, so the window can list these voices before any is spoken with.
// Pure functions of the file system: any thread.

#include <string>
#include <vector>

namespace talvira::festivalvoices {

struct Voice {
    std::string id;       // Festival's name of the voice, "kal_diphone"
    std::string name;     // "Kal (Festival diphone, English America)"
    std::string language; // "en-us"
    std::string gender;   // "male", "female", or empty where the voice does not say
    std::string encoding; // the bytes its text is read in: "UTF-8", "ISO-8859-1", "ISO-8859-2"
    int sampleRate = 16000; // what the worker hands its audio over at
};

// The voices under root (Festival's system voice path), ordered by id.
std::vector<Voice> installed(const std::string& root = "/usr/share/festival/voices");

} // namespace talvira::festivalvoices
