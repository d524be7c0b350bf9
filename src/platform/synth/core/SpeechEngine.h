#pragma once

// What an engine does inside its worker program. The worker core (WorkerCore: the pipes, the
// request queue, cancels, sound files, a copy of the process per request) is the same for every
// engine; an engine only starts its library, lists its voices and speaks one request at a time.
// src/platform/synth/skeleton is a small engine that keeps every rule below: a new engine starts
// as a copy of it.
//
// Threads and processes. A worker program holds one engine and runs it on the process's one
// thread: every call below, and every callback the engine's library makes while speaking, is on
// that thread (speak synchronously; a library that speaks on threads of its own must be waited
// for inside speak). No Qt here. The engine may crash or hang on a text: the window notices,
// reports it and starts the worker again, and nothing the user typed is lost. Calls come in this
// order: initialise once, then for each request prepare (only when the core speaks in a copy)
// and speak.
//
// Units, for every engine alike:
// - Text: UTF-8, as the window prepared it. With ssml set it is a well-formed SSML document the
//   window wrote (<speak> around it; <voice>, <prosody>, <break> and <mark> among what it holds);
//   each <mark>'s name is the number the window gave it, which the engine hands back as it is.
//   An engine whose library takes markup apart badly or not at all reads it with the worker's
//   own reader (flitetext::splitMarkup) and plays the pieces through PiecePlayer, which raises
//   the marks and pauses and hands the engine one utterance at a time, as for Flite, Festival
//   and the skeleton.
// - Positions: 1-based code points of the request's text, markup and entities included
//   (workertext::decodeUtf8 counts them; a byte that is not UTF-8 counts as one). The window maps
//   them back to what the user wrote.
// - Samples: frames from the start of the request's audio, at the voice's rate.
// - Rate: words per minute, 175 the normal rate; the window asks for 80 to 430 and, for the
//   slowest settings, adds a pause of wordGap10ms × 10 ms after each word. An engine without such
//   a setting stretches its durations so that a word lasts 60 / wordsPerMinute + wordGap10ms /
//   100 seconds against 60 / 175 at the normal rate (Flite, Festival).
// - Volume and sample rate conversion are the window's: an engine speaks at its full level and
//   its own rate, and applies only the volume its markup asks for (<prosody volume>).
//
// What the engine sends for a request, through the core:
// - Audio (core.sendAudio): 16-bit mono samples at the voice's rate (its Voice::sampleRate, or
//   the hello's), in chunks as the library makes them, so that the first sound is not held back
//   by the rest. One request's audio keeps one rate.
// - Events (core.sendEvent), each before the audio it stands in and never at a sample before the
//   audio already sent (the window then knows no event can still come for what it holds), in
//   the order of their samples:
//   Word       at the word's first sample; textPosition its first code point; length its code
//              points where known (the window takes a word's extent from the text itself).
//   Sentence   at the sentence's first sample; textPosition the first code point of its first
//              word.
//   Mark       where the mark stands between words; name the mark's name.
//   Phoneme    at the phoneme's first sample; name its IPA symbol ("_": a pause); the window
//              takes its duration up to the next phoneme and its viseme from the symbol.
//   Play       an <audio> element the library met itself; name its source.
//   CannotRead once, before the audio, where the voice cannot read some of the text (letters of
//              a script it has none for); name a sentence for the user. The speech goes on.
//   End        once, at the request's last sample (its total), when the text was spoken to its
//              end; not after a cancel.
// - An error (core.sendError with the request's id): a sentence for the user ("The voice x
//   cannot be loaded"); speak then returns and sends nothing more for the request. Without one,
//   the core ends the request with Done when speak returns. speak never throws.
// - Cancel: the engine calls core.poll() between chunks of its work, often enough that a cancel
//   is heard within a few tens of milliseconds (between the library's chunks, utterances or
//   pieces); once it returns true (or core.cancelled() is true) speak stops and returns without
//   sending anything more.

#include "platform/synth/protocol/SynthProtocol.h"

#include <string>
#include <vector>

namespace talvira {

class WorkerCore;

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // What the hello answer carries.
    struct Start {
        std::string engine; // the engine's name, as the window shows it ("espeak-ng", "Flite")
        int sampleRate = 0; // the rate the engine mostly speaks at
        // Each voice: its id (what Speak's voiceId names), a readable name, its language tag
        // ("en-us"), its rate (0: sampleRate), and gender and age where the voice says them.
        std::vector<synthproto::Voice> voices;
        std::string error; // non-empty: the engine cannot speak, and why, as the user reads it
    };
    // Starts the engine's library and lists its voices; called once, before anything else. With
    // an error, the worker sends it in the hello and ends. Must not end the process itself
    // (espeak-ng is started with its "don't exit" option for that).
    virtual Start initialise() = 0;

    // Speaks one request through core, as the rules above say: audio and events as they come,
    // End last, or an error. An empty voiceId is the engine's default voice. Every request names
    // its voice and its settings: nothing of an earlier request (its voice, its rate, a voice
    // its markup switched to) may linger into the next.
    virtual void speak(const synthproto::Speak& request, WorkerCore& core) = 0;

    // When the worker speaks each request in a copy of itself (WorkerCore's freshState), the
    // worker calls this first, in the process that stays: what the engine loads here (a voice,
    // its dictionary) the copies inherit ready, and it must leave no trace of speech.
    virtual void prepare(const synthproto::Speak& /*request*/) {}
};

} // namespace talvira
