// Registers of human text and the false-accusation limits each one carries.
//
// Every human collection is either conversational (mail, chat, fortunes and
// other short casual text: what the service meets on the network) or
// reference (dictionaries, scripture, novels: written for the page, held to
// a looser limit). A collection is reference when its name is on a short
// explicit list and conversational otherwise, so a new collection is held
// to the strict limit until someone decides it is not.
//
// The limits bound the upper end of the 95% Wilson interval of the share of
// a collection's texts published as AI: over the whole collection, and over
// its 50-99 byte band (short texts give the detector the least to go on, so
// that band gets its own, looser bound). Other length bands have no limit
// of their own. Evaluation marks the rows that break them; the design
// search can hold candidates to the same numbers.
//
// Thread safety: constants and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "train/stats.h"

namespace quorvel::train {

enum class Register { Conversational, Reference };
std::string_view RegisterName(Register r);  // "conversational", "reference"

// Names of the reference collections, as evaluation names collections (the
// file name without its extension).
std::vector<std::string> DefaultReferenceCollections();

// Whether collection `name` is on `reference`. A ".txt" ending on either
// side is ignored, so "kjv" and "kjv.txt" name the same collection.
bool IsReferenceCollection(std::string_view name, const std::vector<std::string>& reference);
bool IsReferenceCollection(std::string_view name);  // the default list
Register RegisterOf(std::string_view name, const std::vector<std::string>& reference);

// The highest allowed 95% Wilson upper bound of false accusations, as a
// share (0.005 is 0.5%): conversational 0.5% over the collection and 1% in
// its 50-99 byte band, reference 2% in both.
inline constexpr double kConversationalLimit = 0.005;
inline constexpr double kConversationalShortLimit = 0.01;
inline constexpr double kReferenceLimit = 0.02;

// The limit of one row of a collection of register `r`: the whole
// collection (no band) or one length band; none for the bands that carry no
// limit of their own.
std::optional<double> RegisterLimit(Register r, std::optional<LengthBand> band = std::nullopt);

// Whether a row whose published share is `published` breaks the limit for
// (`r`, `band`); never for a row without a limit.
bool BreaksLimit(Register r, std::optional<LengthBand> band, const Share& published);

// Reads a --reference value: names separated by commas, blanks around them
// and empty names dropped.
std::vector<std::string> ParseNameList(std::string_view list);

}  // namespace quorvel::train
