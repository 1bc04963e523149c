/*
 * Builds the style manifests for the built-in catalog and for the compatibility list from constant
 * tables. A family template supplies the tempo, engine and timbre defaults; a built-in or phrase
 * row then replaces identity, texts and selected settings on a copy of it. Built-in rows are
 * addressed by enum value, so table order is part of the contract, both for lookups and for
 * reading document names. Each manifest list is built once, on first use, and handed out as a
 * read-only span.
 */
#include "arranger-core/style/assembly/builtin_styles.hpp"

#include <array>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velloran::arranger {
namespace {

using rhythm::GrooveFeel;
using rhythm::GrooveFeelCode;
using sequencer::TimeSignature;

// One row of the built-in catalog. A row's position is its BuiltinStyle value, because entry()
// indexes by it, so inserting or reordering rows must go together with the enum. The array size is
// fixed: an extra row fails to compile, while a missing one would leave an empty row at the end.
struct StyleEntry {
  // Becomes the manifest's style id and also its first tag. It uses hyphens where the document
  // name uses underscores.
  std::string_view id;
  // The spelling deserialize_builtin_style accepts, which can differ from the id by more than
  // punctuation: id "jazz" has document name "swing", and "rock" has "classic_rock". Changing it
  // changes which stored names can be read.
  std::string_view document_name;
  std::string_view english_name;
  std::string_view chinese_name;
  std::string_view english_description;
  std::string_view chinese_description;
  // Decides the genre text in both languages. It is independent of the family: "blues-rock" is
  // grouped under BluesAndSoul but takes its defaults from the Rock family.
  StyleGroup group;
  // Picks the template for everything the row does not carry itself. "bossa-nova" names Jazz, so
  // it inherits the 45/132/280 tempo values and the acoustic bass.
  LegacyStyleFamily family;
  // Replaces the template's groove. "bossa-nova" stays Straight even though its Jazz template
  // swings.
  GrooveFeelCode groove;
};

// clang-format off
constexpr std::array<StyleEntry, kBuiltinStyleCount> kStyles = {{
    {"pop", "modern_pop", "Modern Pop", "现代流行",
     "Syncopated root bass, eighth-note hats and firm backbeats.",
     "切分根音贝斯、八分踩镲与扎实反拍。",
     StyleGroup::Pop, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 0
    {"pop-rock", "pop_rock", "Pop Rock", "流行摇滚",
     "Eighth-note root/fifth drive with picked bass and backbeats.",
     "拨片八分根音与五度推进，军鼓反拍支撑。",
     StyleGroup::Pop, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Straight},  // 1
    {"synth-pop", "synth_pop", "Synth Pop", "合成器流行",
     "Octave bass, four-on-the-floor kick and offbeat open hats.",
     "八度贝斯、四踩底鼓与弱拍开镲。",
     StyleGroup::Pop, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 2
    {"indie-pop", "indie_pop", "Indie Pop", "独立流行",
     "Broken-chord bass, quarter hats and an open-hat answer.",
     "分解和弦贝斯、四分踩镲与开镲回应。",
     StyleGroup::Pop, LegacyStyleFamily::Indie,
     rhythm::GrooveFeelCode::Straight},  // 3
    {"pop-ballad", "ballad", "Ballad", "抒情流行",
     "Long two-beat bass notes and spacious side-stick backbeats.",
     "二拍贝斯长音与留有空间的边击反拍。",
     StyleGroup::Pop, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 4
    {"rock", "classic_rock", "Classic Rock", "经典摇滚",
     "Picked eighth-note bass, eighth hats and solid snare backbeats.",
     "拨片八分贝斯、八分踩镲与稳固军鼓反拍。",
     StyleGroup::Rock, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Straight},  // 5
    {"alternative", "alternative", "Alternative", "另类摇滚",
     "Sustained broken-chord bass with displaced kick accents.",
     "延音分解和弦贝斯与错位底鼓重音。",
     StyleGroup::Rock, LegacyStyleFamily::Alternative,
     rhythm::GrooveFeelCode::Straight},  // 6
    {"indie", "indie_rock", "Indie Rock", "独立摇滚",
     "Spacious root/fifth bass with a quarter-note ride pulse.",
     "留有空间的根音与五度贝斯，四分叮叮镲领拍。",
     StyleGroup::Rock, LegacyStyleFamily::Indie,
     rhythm::GrooveFeelCode::Straight},  // 7
    {"hard-rock", "hard_rock", "Hard Rock", "硬摇滚",
     "Short root/fifth bass, doubled kick attacks and open hats.",
     "短促根音与五度贝斯、底鼓双击与开镲。",
     StyleGroup::Rock, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Straight},  // 8
    {"punk", "punk", "Punk", "朋克",
     "Driving eighth-note bass and open-hat backbeat propulsion.",
     "八分贝斯推进，开镲与军鼓反拍驱动。",
     StyleGroup::Rock, LegacyStyleFamily::Punk,
     rhythm::GrooveFeelCode::Straight},  // 9
    {"garage-rock", "garage_rock", "Garage Rock", "车库",
     "Quarter-note bass and kick with eighth hats and crash accents.",
     "四分贝斯与底鼓，八分踩镲及碎音镲重音。",
     StyleGroup::Rock, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Straight},  // 10
    {"metal", "heavy_metal", "Heavy Metal", "重金属",
     "Picked root/fifth bass, busy kick figures and ride-led eighths.",
     "拨片根音与五度贝斯、密集底鼓音型及八分叮叮镲。",
     StyleGroup::Metal, LegacyStyleFamily::Metal,
     rhythm::GrooveFeelCode::Straight},  // 11
    {"thrash-metal", "thrash_metal", "Thrash Metal", "激流",
     "Tight sixteenth-note bass and kick under eighth-note hats.",
     "紧凑十六分贝斯与底鼓，八分踩镲保持脉冲。",
     StyleGroup::Metal, LegacyStyleFamily::Metal,
     rhythm::GrooveFeelCode::Straight},  // 12
    {"groove-metal", "groove_metal", "Groove Metal", "律动金属",
     "Short syncopated bass/kick figures with a half-time snare.",
     "短促切分贝斯与底鼓音型，半速军鼓落点。",
     StyleGroup::Metal, LegacyStyleFamily::Metal,
     rhythm::GrooveFeelCode::Straight},  // 13
    {"alternative-metal", "alternative_metal", "Alternative Metal", "另类金属",
     "Octave bass, displaced kicks and spacious half-time snare.",
     "八度贝斯、错位底鼓与舒展半速军鼓。",
     StyleGroup::Metal, LegacyStyleFamily::Metal,
     rhythm::GrooveFeelCode::Straight},  // 14
    {"progressive-metal", "progressive_metal", "Progressive Metal", "前卫金属",
     "Two-bar broken-chord bass and shifting kick groups.",
     "两小节分解和弦贝斯与变换分组的底鼓。",
     StyleGroup::Metal, LegacyStyleFamily::Metal,
     rhythm::GrooveFeelCode::Straight},  // 15
    {"blues", "traditional_blues", "Traditional Blues", "传统蓝调",
     "Shuffled root/fifth eighths with matching hats and backbeats.",
     "根音与五度八分 Shuffle 三连律动，踩镲与反拍同步。",
     StyleGroup::BluesAndSoul, LegacyStyleFamily::Blues,
     rhythm::GrooveFeelCode::Triplet},  // 16
    {"blues-rock", "blues_rock", "Blues Rock", "蓝调摇滚",
     "Shuffled picked bass, ride eighths and a late-bar pickup.",
     "拨片贝斯 Shuffle 三连律动、八分叮叮镲与小节末接入音。",
     StyleGroup::BluesAndSoul, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Triplet},  // 17
    {"soul", "soul", "Soul", "灵魂",
     "Connected root/fifth bass with anticipated notes and side-stick.",
     "连贯根音与五度贝斯，提前进入的音符与边击。",
     StyleGroup::BluesAndSoul, LegacyStyleFamily::Blues,
     rhythm::GrooveFeelCode::Straight},  // 18
    {"funk", "funk", "Funk", "放克",
     "Short syncopated octave bass, sixteenth hats and ghost snare.",
     "短促切分八度贝斯、十六分踩镲与弱奏军鼓。",
     StyleGroup::BluesAndSoul, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 19
    {"motown", "motown", "Motown", "Motown",
     "Moving broken-chord bass over quarter kicks and backbeats.",
     "行进的分解和弦贝斯，四分底鼓与反拍支撑。",
     StyleGroup::BluesAndSoul, LegacyStyleFamily::Blues,
     rhythm::GrooveFeelCode::Straight},  // 20
    {"jazz", "swing", "Swing", "摇摆",
     "Quarter-note walking bass, skip ride and pedal hat on 2 and 4.",
     "四分行进贝斯、摇摆叮叮镲与第 2、4 拍踩镲脚踏。",
     StyleGroup::Jazz, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Swing},  // 21
    {"bebop", "bebop", "Bebop", "比波普",
     "Two-bar walking phrases, eighth pickups and light snare comping.",
     "两小节行进乐句、八分接入音与轻奏军鼓伴奏。",
     StyleGroup::Jazz, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Swing},  // 22
    {"cool-jazz", "cool_jazz", "Cool Jazz", "冷爵士",
     "Two-beat bass, quarter ride and sparse side-stick responses.",
     "二拍贝斯、四分叮叮镲与稀疏边击回应。",
     StyleGroup::Jazz, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Swing},  // 23
    {"jazz-fusion", "jazz_fusion", "Jazz Fusion", "融合爵士",
     "Syncopated broken-chord bass with sixteenth-note ride.",
     "切分分解和弦贝斯与十六分叮叮镲。",
     StyleGroup::Jazz, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 24
    {"smooth-jazz", "smooth_jazz", "Smooth Jazz", "顺滑爵士",
     "Connected broken-chord bass and smooth side-stick backbeats.",
     "连贯分解和弦贝斯与平稳边击反拍。",
     StyleGroup::Jazz, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 25
    {"latin-jazz", "latin_jazz", "Latin Jazz", "拉丁爵士",
     "Straight two-bar anticipated bass and clave-like side-stick.",
     "直拍两小节提前贝斯与类 clave 边击节奏。",
     StyleGroup::Jazz, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 26
    {"boom-bap", "boom_bap", "Boom Bap", "Boom Bap",
     "Short root/fifth bass, displaced kicks and firm backbeats.",
     "短促根音与五度贝斯、错位底鼓与扎实反拍。",
     StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 27
    {"trap", "trap", "Trap", "Trap",
     "Long bass tones, half-time snare and thirty-second-note hat rolls.",
     "贝斯长音、半速军鼓与三十二分踩镲滚奏。",
     StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 28
    {"modern-hip-hop", "modern_hip_hop", "Modern Hip-Hop", "Modern Hip-Hop",
     "Sustained octave bass and aligned kicks around a half-time snare.",
     "延音八度贝斯与同步底鼓，围绕半速军鼓展开。",
     StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 29
    {"contemporary-rnb", "contemporary_rn_b", "Contemporary R&B", "Contemporary R&B",
     "Legato broken-chord bass, sixteenth hats and side-stick.",
     "连奏分解和弦贝斯、十六分踩镲与边击。",
     StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 30
    {"neo-soul", "neo_soul", "Neo Soul", "Neo Soul",
     "Displaced bass, kick and side-stick phrases with uneven accents.",
     "错位贝斯、底鼓与边击乐句，重音位置交错。",
     StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 31
    {"house", "house", "House", "House",
     "Offbeat octave bass and open hats over four-on-the-floor kick.",
     "弱拍八度贝斯与开镲，四踩底鼓保持拍点。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 32
    {"techno", "techno", "Techno", "Techno",
     "Short root-bass pulses, four kicks and sixteenth hats.",
     "短促根音贝斯脉冲、四踩底鼓与十六分踩镲。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 33
    {"trance", "trance", "Trance", "Trance",
     "Rolling offbeat octave bass, four kicks and open-hat lifts.",
     "滚动弱拍八度贝斯、四踩底鼓与开镲抬升。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 34
    {"drum-and-bass", "drum_and_bass", "Drum & Bass", "Drum & Bass",
     "Syncopated bass and kick breaks with sixteenth hats and ghost snare.",
     "切分贝斯与底鼓碎拍，十六分踩镲及弱奏军鼓。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 35
    {"downtempo", "downtempo", "Downtempo", "Downtempo",
     "Long root/fifth bass, sparse kicks and a half-time side-stick.",
     "根音与五度贝斯长音、稀疏底鼓与半速边击。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 36
    {"synthwave", "synthwave", "Synthwave", "Synthwave",
     "Pulsing octave eighths with sixteenth hats and steady backbeats.",
     "脉冲八度八分贝斯、十六分踩镲与稳定反拍。",
     StyleGroup::Electronic, LegacyStyleFamily::Pop,
     rhythm::GrooveFeelCode::Straight},  // 37
    {"folk", "folk", "Folk", "民谣",
     "Two-beat root/fifth bass with restrained kick and side-stick.",
     "二拍根音与五度贝斯，克制的底鼓与边击。",
     StyleGroup::FolkAndCountry, LegacyStyleFamily::Country,
     rhythm::GrooveFeelCode::Straight},  // 38
    {"country", "country", "Country", "乡村",
     "Root/fifth bass with a pickup and alternating ghost snare touches.",
     "根音与五度贝斯及接入音，交替弱奏军鼓点缀。",
     StyleGroup::FolkAndCountry, LegacyStyleFamily::Country,
     rhythm::GrooveFeelCode::Straight},  // 39
    {"bluegrass", "bluegrass", "Bluegrass", "蓝草",
     "Short two-beat root/fifth bass with pedal-hat foot taps only.",
     "短促二拍根音与五度贝斯，仅用踩镲脚踏点拍。",
     StyleGroup::FolkAndCountry, LegacyStyleFamily::Country,
     rhythm::GrooveFeelCode::Straight},  // 40
    {"americana", "americana", "Americana", "Americana",
     "Connected quarter-note broken chords with offbeat hats.",
     "连贯四分分解和弦贝斯与弱拍踩镲。",
     StyleGroup::FolkAndCountry, LegacyStyleFamily::Country,
     rhythm::GrooveFeelCode::Straight},  // 41
    {"folk-rock", "folk_rock", "Folk Rock", "民谣摇滚",
     "Picked root/fifth figures with eighth hats and an open-hat answer.",
     "拨片根音与五度音型、八分踩镲及开镲回应。",
     StyleGroup::FolkAndCountry, LegacyStyleFamily::Rock,
     rhythm::GrooveFeelCode::Straight},  // 42
    {"reggae", "reggae", "Reggae", "Reggae",
     "Offbeat bass with kick and side-stick together on beat 3.",
     "弱拍贝斯，第 3 拍底鼓与边击同时落下。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 43
    {"ska", "ska", "Ska", "Ska",
     "Quarter-note root/fifth bass and kick with offbeat open hats.",
     "四分根音与五度贝斯及底鼓，弱拍开镲。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Punk,
     rhythm::GrooveFeelCode::Straight},  // 44
    {"bossa-nova", "bossa_nova", "Bossa Nova", "Bossa Nova",
     "Two-bar root/fifth anticipation with a side-stick rhythm.",
     "两小节根音与五度提前音，边击节奏伴奏。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 45
    {"samba", "samba", "Samba", "Samba",
     "Quick root/fifth bass and kick figures with side-stick and low tom.",
     "快速根音与五度贝斯及底鼓音型，边击与低通鼓点缀。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 46
    {"salsa", "salsa", "Salsa", "Salsa",
     "Anticipated two-bar bass, clave-like side-stick and ride-bell accents.",
     "两小节提前贝斯、类 clave 边击与叮叮镲镲帽重音。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 47
    {"latin-pop", "latin_pop", "Latin Pop", "Latin Pop",
     "Syncopated octave bass with a three-hit side-stick pattern.",
     "切分八度贝斯与三击边击音型。",
     StyleGroup::LatinAndReggae, LegacyStyleFamily::Funk,
     rhythm::GrooveFeelCode::Straight},  // 48
    {"classical", "classical", "Classical", "古典",
     "Legato bass arpeggios with sparse low tom; bass/percussion only.",
     "连奏贝斯琶音与稀疏低通鼓；仅贝斯与打击乐。",
     StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 49
    {"orchestral", "orchestral", "Orchestral", "管弦",
     "Long bass roots with low tom and cymbal; no orchestral instruments.",
     "根音贝斯长音、低通鼓与镲片；不含管弦乐器。",
     StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 50
    {"cinematic", "cinematic", "Cinematic", "影视",
     "Short pedal-bass pulses and a tom ostinato; bass/percussion only.",
     "短促持续低音脉冲与通鼓固定音型；仅贝斯与打击乐。",
     StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 51
    {"ambient", "ambient", "Ambient", "氛围",
     "Sustained bass with sparse quiet cymbal; no pad instruments.",
     "持续贝斯与稀疏轻奏镲片；不含铺底合成器。",
     StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 52
    {"world", "world", "World", "世界音乐",
     "3+3+2 bass groups with interlocking toms; bass/percussion only.",
     "3+3+2 贝斯分组与交错通鼓；仅贝斯与打击乐。",
     StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz,
     rhythm::GrooveFeelCode::Straight},  // 53
}};
// clang-format on

// Tag lists hold three or four entries; an empty text ends a shorter list.
using TagList = std::array<std::string_view, 4>;

// Defaults for one style family, used in three ways: as a compatibility style of its own, as the
// base of phrase styles and as the base of built-in styles. An edit therefore spreads widely. The
// Rock row feeds the "rock" compatibility style, the "britpop" and "blues-rock" phrases, and six
// built-in styles from "pop-rock" to "folk-rock".
struct FamilyTemplate {
  // Must equal the row's position in the table, since family_template() indexes by this value
  // without searching.
  LegacyStyleFamily family;
  // Survives only in the plain family manifest; phrase and built-in styles overwrite it through
  // set_identity.
  std::string_view id;
  std::string_view english_name;  // also the genre
  std::string_view english_description;
  // Phrase styles keep these tags, so "britpop" carries "driving", "backbeat" and "guitar".
  // Built-in styles replace them.
  TagList english_tags;
  std::string_view chinese_name;  // also the genre
  std::string_view chinese_description;
  // Kept by phrase styles like the English ones, but cleared for built-in styles.
  TagList chinese_tags;
  StyleGroup group;
  // Kept only by the plain family manifest: a phrase style puts its own recipe here and a built-in
  // style clears it.
  PhraseRecipe phrase_recipe;
  // Neither phrase nor built-in styles override the tempo. "trap" and "drum-and-bass" both sit in
  // the Pop family, so both get 65/112/175.
  StyleTempo tempo;
  // Holds a feel code and a swing ratio. Only the Jazz row sets a ratio, 2.0; the others leave it
  // at 0. A phrase style that changes the feel touches the code alone.
  GrooveFeel groove;
  // Separate from the ratio inside groove. Built-in styles zero it, as do four of the phrase
  // recipes; "slow-blues" keeps the Blues value of 0.12.
  float swing;
  // Not limited to 0..1: Punk uses 1.1 and Metal 1.08, so code that reads it must not assume a
  // unit range.
  float bass_intensity;
  // Like the bass value it may pass 1, as the 1.08 of Metal, Punk and Jazz shows.
  float drum_intensity;
  float bass_octave_chance;
  float fill_probability;
  float fill_density;
  float humanize_scale;
  // A numeric code whose name stands beside each row's numbers. Families may share one: Rock, Punk
  // and Alternative all use 1.
  std::uint8_t bass_feel;
  // Numbered separately from bass_feel, so equal numbers need not be a matching pair: Blues
  // combines bass feel 3 with drum feel 1.
  std::uint8_t drum_feel;
  std::uint8_t bass_subdivision;
  // The one subdivision that phrase recipes adjust; bass_subdivision stays at the family's value.
  std::uint8_t drum_subdivision;
  std::uint8_t bass_velocity_variation;
  std::uint8_t drum_velocity_variation;
  // Copied whole into the manifest. The last number in the braces is the kit, the four before it
  // are levels.
  DrumTimbre drums;
  // Copied whole as well. The "blues-rock" phrase takes this and the drums from the Blues row
  // instead of its own family's.
  BassTimbre bass;
};

// In family order, so the family code indexes it.
// clang-format off
constexpr std::array<FamilyTemplate, 10> kFamilies = {{
    {LegacyStyleFamily::Rock, "rock", "Rock", "Driving eighth-note bass and a firm backbeat.",
     {"driving", "backbeat", "guitar", ""},
     "摇滚", "推进感八分贝斯，配以扎实反拍。",
     {"推进", "反拍", "吉他", ""},
     StyleGroup::Rock, PhraseRecipe::Rock,
     {70.0f, 128.0f, 200.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.0f,
     1.0f, 1.0f, 0.08f, 0.62f, 0.72f, 0.7f,
     1, 1,  // rock_eighth_drive, rock_backbeat
     2, 4, 7, 8,
     {0.58f, 0.7f, 0.58f, 0.52f, 0}, {0.74f, 0.42f, BassTimbreKind::Pick}},  // 0
    {LegacyStyleFamily::Pop, "pop", "Pop", "Even pocket with a four-on-the-floor foundation.",
     {"polished", "four-on-the-floor", "pocket", ""},
     "流行", "均衡律动，四踩底鼓稳定推进。",
     {"精致", "四踩", "律动", ""},
     StyleGroup::Pop, PhraseRecipe::Pop,
     {65.0f, 112.0f, 175.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.01f,
     0.9f, 0.88f, 0.06f, 0.48f, 0.52f, 0.42f,
     5, 5,  // pop_pocket, pop_four_on_floor
     2, 4, 4, 5,
     {0.72f, 0.56f, 0.44f, 0.26f, 4}, {0.68f, 0.65f, BassTimbreKind::Synth}},  // 1
    {LegacyStyleFamily::Blues, "blues", "Blues", "Loose walking movement with a restrained swung backbeat.",
     {"shuffle", "walking", "swing", ""},
     "布鲁斯", "松弛的行走贝斯，配以克制的摇摆反拍。",
     {"摇摆", "行走贝斯", "律动", ""},
     StyleGroup::Blues, PhraseRecipe::Blues,
     {45.0f, 96.0f, 190.0f}, {rhythm::GrooveFeelCode::Triplet, 0.0f}, 0.12f,
     0.86f, 0.8f, 0.04f, 0.58f, 0.58f, 0.92f,
     3, 1,  // walking_jazz, rock_backbeat
     1, 2, 9, 8,
     {0.35f, 0.76f, 0.66f, 0.62f, 1}, {0.38f, 0.66f, BassTimbreKind::Finger}},  // 2
    {LegacyStyleFamily::Metal, "metal", "Metal", "Dense low-register bass and double-kick momentum.",
     {"heavy", "double-kick", "aggressive", ""},
     "金属", "低音区密集贝斯，双踩底鼓强力推进。",
     {"厚重", "双踩", "强劲", ""},
     StyleGroup::Metal, PhraseRecipe::Metal,
     {75.0f, 150.0f, 260.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.0f,
     1.08f, 1.08f, 0.12f, 0.72f, 0.88f, 0.3f,
     4, 4,  // metal_low_pedal, metal_double_kick
     4, 4, 5, 6,
     {0.56f, 0.95f, 0.5f, 0.4f, 3}, {0.88f, 0.28f, BassTimbreKind::Pick}},  // 3
    {LegacyStyleFamily::Indie, "indie", "Indie", "Open pocket with dynamic post-rock drum movement.",
     {"dynamic", "open", "post-rock", ""},
     "独立", "开阔律动，鼓组带有动态的后摇起伏。",
     {"动态", "开阔", "后摇", ""},
     StyleGroup::Rock, PhraseRecipe::Indie,
     {55.0f, 106.0f, 180.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.025f,
     0.84f, 0.8f, 0.1f, 0.56f, 0.64f, 1.0f,
     5, 6,  // pop_pocket, post_rock_build
     2, 2, 10, 10,
     {0.48f, 0.6f, 0.78f, 0.58f, 1}, {0.52f, 0.7f, BassTimbreKind::Pick}},  // 4
    {LegacyStyleFamily::Funk, "funk", "Funk", "Syncopated octave bass with ghost-note drum detail.",
     {"syncopated", "ghost-notes", "octaves", ""},
     "放克", "切分八度贝斯，鼓组加入幽灵音细节。",
     {"切分", "幽灵音", "八度", ""},
     StyleGroup::Funk, PhraseRecipe::Funk,
     {65.0f, 104.0f, 155.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.055f,
     1.02f, 0.94f, 0.24f, 0.66f, 0.78f, 0.86f,
     2, 2,  // funk_octave_ghost, funk_ghost_pocket
     4, 4, 12, 12,
     {0.75f, 0.67f, 0.25f, 0.48f, 2}, {0.76f, 0.28f, BassTimbreKind::Finger}},  // 5
    {LegacyStyleFamily::Punk, "punk", "Punk", "Eighth-note bass and a D-beat kick pattern with strong snare backbeats.",
     {"fast", "direct", "backbeat", ""},
     "朋克", "八分贝斯与 D-beat 底鼓，军鼓反拍突出。",
     {"快速", "直接", "反拍", ""},
     StyleGroup::Rock, PhraseRecipe::Punk,
     {90.0f, 172.0f, 260.0f}, {rhythm::GrooveFeelCode::Straight, 0.0f}, 0.0f,
     1.1f, 1.08f, 0.03f, 0.52f, 0.68f, 0.46f,
     1, 7,  // rock_eighth_drive, punk_d_beat
     2, 2, 5, 7,
     {0.82f, 0.78f, 0.2f, 0.6f, 2}, {0.9f, 0.2f, BassTimbreKind::Pick}},  // 6
    {LegacyStyleFamily::Country, "country", "Country", "Two-beat root/fifth bass and an eighth-note snare train with backbeat accents.",
     {"two-beat", "restrained", "roots", ""},
     "乡村", "二拍根音五度贝斯，八分军鼓火车节奏与反拍重音。",
     {"二拍", "克制", "根源", ""},
     StyleGroup::Country, PhraseRecipe::Country,
     {55.0f, 108.0f, 190.0f}, {rhythm::GrooveFeelCode::Straight, 0.0f}, 0.0f,
     0.82f, 0.72f, 0.05f, 0.42f, 0.44f, 0.82f,
     6, 8,  // country_two_beat, country_train
     1, 2, 7, 7,
     {0.68f, 0.55f, 0.52f, 0.44f, 0}, {0.62f, 0.55f, BassTimbreKind::Finger}},  // 7
    {LegacyStyleFamily::Alternative, "alternative", "Alternative", "Brooding sustained bass with wide, forceful drums.",
     {"dynamic", "build", "driving", ""},
     "另类", "持续低沉的贝斯，配以宽阔有力的鼓组。",
     {"动态", "渐强", "推进", ""},
     StyleGroup::Rock, PhraseRecipe::Alternative,
     {55.0f, 118.0f, 210.0f}, {rhythm::GrooveFeelCode::None, 0.0f}, 0.015f,
     0.94f, 0.92f, 0.12f, 0.7f, 0.8f, 0.94f,
     1, 6,  // rock_eighth_drive, post_rock_build
     2, 4, 10, 11,
     {0.44f, 0.82f, 0.72f, 0.7f, 3}, {0.48f, 0.8f, BassTimbreKind::Synth}},  // 8
    {LegacyStyleFamily::Jazz, "jazz", "Jazz", "Connected acoustic walking bass, swing ride and sparse snare comping.",
     {"walking", "swing", "acoustic", "ride"},
     "爵士", "连贯的原声行进贝斯、摇摆叮叮镲与疏落军鼓应答。",
     {"行进贝斯", "摇摆", "原声", "叮叮镲"},
     StyleGroup::Jazz, PhraseRecipe::Jazz,
     {45.0f, 132.0f, 280.0f}, {rhythm::GrooveFeelCode::Swing, 2.0f}, 0.0f,
     0.88f, 1.08f, 0.0f, 0.5f, 0.58f, 0.7f,
     7, 9,  // jazz_walking, jazz_swing
     1, 2, 6, 9,
     {0.52f, 0.58f, 0.62f, 0.5f, 5}, {0.42f, 0.58f, BassTimbreKind::Acoustic}},  // 9
}};
// clang-format on

struct PhraseManifestEntry {
  // Not unique across the two manifest lists: "pop-ballad" and "blues-rock" are also ids of
  // built-in styles. Keep lookups within one list, because the id alone does not tell which
  // manifest is meant.
  std::string_view id;
  std::string_view english_name;
  std::string_view chinese_name;
  std::string_view english_description;
  std::string_view chinese_description;
  // Supplies all settings that phrase_manifest does not change, including tempo and tags.
  LegacyStyleFamily family;
  // May differ from the family's own group: the "blues-rock" phrase starts from the Rock template
  // but is listed under Blues.
  StyleGroup group;
  // Stored in the manifest and also used by phrase_manifest to choose which engine settings to
  // adjust.
  PhraseRecipe recipe;
};

// clang-format off
constexpr std::array<PhraseManifestEntry, 7> kPhraseManifests = {{
    {"britpop", "Britpop", "英伦摇滚",
     "Quarter-note bass drive; hats open into a ride-led answer.",
     "四分贝斯推进，镲片在回应乐句转向叮叮镲。",
     LegacyStyleFamily::Rock, StyleGroup::Rock, PhraseRecipe::Britpop},
    {"pop-ballad", "Pop Ballad", "流行抒情",
     "Long bass notes, sparse kick and side-stick backbeats.",
     "长音贝斯、疏落底鼓与边击反拍。",
     LegacyStyleFamily::Pop, StyleGroup::Pop, PhraseRecipe::PopBallad},
    {"disco-pop", "Disco Pop", "迪斯科流行",
     "Four-on-the-floor kick, offbeat open hats and octave bass.",
     "四踩底鼓、弱拍开镲与八度贝斯。",
     LegacyStyleFamily::Pop, StyleGroup::Pop, PhraseRecipe::DiscoPop},
    {"slow-blues", "Slow Blues", "慢板布鲁斯",
     "Sustained two-beat bass and spacious shuffled drum answers.",
     "二拍长音贝斯，留有空间的摇摆鼓组回应。",
     LegacyStyleFamily::Blues, StyleGroup::Blues, PhraseRecipe::SlowBlues},
    {"blues-rock", "Blues Rock", "布鲁斯摇滚",
     "Shuffled eighth-note bass drive and firm snare backbeats.",
     "摇摆八分贝斯推进，军鼓反拍扎实。",
     LegacyStyleFamily::Rock, StyleGroup::Blues, PhraseRecipe::BluesRock},
    {"jazz-two-feel", "Jazz Two-Feel", "二拍爵士",
     "Half-note acoustic bass; the ride opens up at phrase endings.",
     "二分原声贝斯，句末叮叮镲增加摇摆细分。",
     LegacyStyleFamily::Jazz, StyleGroup::Jazz, PhraseRecipe::JazzTwoFeel},
    {"jazz-ballad", "Jazz Ballad", "爵士抒情",
     "Spacious acoustic bass, quarter-note ride and quiet side-stick comping.",
     "舒展的原声贝斯、四分叮叮镲与轻奏边击伴奏。",
     LegacyStyleFamily::Jazz, StyleGroup::Jazz, PhraseRecipe::JazzBallad},
}};
// clang-format on

static_assert(kFamilies.size() + kPhraseManifests.size() == kCompatibilityStyleCount);
// Checks at compile time that each family row sits at the index of its enum value. Without it, a
// reordered table would still build and hand out another family's settings.
static_assert([] {
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    if (static_cast<std::size_t>(kFamilies[i].family) != i) return false;
  }
  return true;
}());

// Given to every manifest, since they all start from template_manifest.
constexpr std::array<TimeSignature, 7> kTemplateMeters = {
    {{3, 4}, {4, 4}, {6, 8}, {5, 4}, {7, 8}, {9, 8}, {11, 8}}};
// Appended for built-in styles only, which brings them to 14 meters. The append does not remove
// duplicates, so a meter must not be in both lists.
constexpr std::array<TimeSignature, 7> kBuiltinExtraMeters = {
    {{2, 4}, {3, 8}, {7, 4}, {8, 4}, {10, 4}, {11, 4}, {12, 8}}};
// Set on every built-in style, including the Straight ones, so the ratio alone does not say that a
// style swings; the feel code does.
constexpr float kBuiltinSwingRatio = 2.0f;
// The key under which template_manifest stores the Chinese texts and under which later steps look
// them up again. Using one constant keeps the insert and the lookups in agreement.
constexpr std::string_view kChineseLocale = "zh-CN";

// The shared lookup behind the accessors and builtin_manifest. An enum can hold a value outside
// its named range after a cast, so the index is checked and a bad one panics instead of reading
// past the table.
const StyleEntry& entry(BuiltinStyle style) {
  const auto index = static_cast<std::size_t>(style);
  if (index >= kStyles.size()) base::panic("built-in style code out of range");
  return kStyles[index];
}

// Copies tags up to the first empty text: {"heavy", "double-kick", "aggressive", ""} gives three
// strings, while the Jazz row fills all four places and ends with the array.
std::vector<std::string> tag_texts(const TagList& tags) {
  std::vector<std::string> texts;
  for (auto tag : tags) {
    // Stops rather than skips, so a tag placed after an empty one would be lost.
    if (tag.empty()) break;
    texts.emplace_back(tag);
  }
  return texts;
}

// The first step for every manifest in either list. The result is complete for a plain family
// style; the phrase and built-in builders modify their own copy and leave the table untouched.
StyleManifest template_manifest(const FamilyTemplate& family) {
  StyleManifest manifest;
  manifest.style_id = StyleId{std::string(family.id)};
  manifest.schema_version = 2;
  // Family and phrase manifests keep this revision; built-in ones raise it to 4.
  manifest.recipe_revision = 3;
  manifest.phrase_recipe = family.phrase_recipe;
  manifest.metadata.display_name = family.english_name;
  manifest.metadata.description = family.english_description;
  // For a plain family the genre is simply its name. set_identity later replaces it with the name
  // of the style group.
  manifest.metadata.genre = family.english_name;
  manifest.metadata.tags = tag_texts(family.english_tags);
  manifest.metadata.default_locale = "en";
  LocalizedMetadata chinese;
  chinese.display_name = std::string(family.chinese_name);
  chinese.description = std::string(family.chinese_description);
  chinese.genre = std::string(family.chinese_name);
  chinese.tags = tag_texts(family.chinese_tags);
  // This entry has to exist before set_identity or builtin_manifest runs, because both fetch it
  // with at(), which throws on a missing key.
  manifest.metadata.localizations.emplace(kChineseLocale, std::move(chinese));
  manifest.supported_time_signatures.assign(kTemplateMeters.begin(), kTemplateMeters.end());
  manifest.tempo = family.tempo;
  manifest.engine.groove_feel = family.groove;
  manifest.engine.swing = family.swing;
  manifest.engine.bass_intensity = family.bass_intensity;
  manifest.engine.drum_intensity = family.drum_intensity;
  manifest.engine.bass_octave_chance = family.bass_octave_chance;
  manifest.engine.fill_probability = family.fill_probability;
  manifest.engine.fill_density = family.fill_density;
  manifest.engine.humanize_scale = family.humanize_scale;
  manifest.engine.bass_feel = family.bass_feel;
  manifest.engine.drum_feel = family.drum_feel;
  manifest.engine.bass_subdivision = family.bass_subdivision;
  manifest.engine.drum_subdivision = family.drum_subdivision;
  manifest.engine.bass_velocity_variation = family.bass_velocity_variation;
  manifest.engine.drum_velocity_variation = family.drum_velocity_variation;
  manifest.timbre.schema_version = 1;
  manifest.timbre.drums = family.drums;
  manifest.timbre.bass = family.bass;
  manifest.genre_group = family.group;
  return manifest;
}

// A direct index, valid because the compile-time check above ties each family to its row.
const FamilyTemplate& family_template(LegacyStyleFamily family) {
  return kFamilies[static_cast<std::size_t>(family)];
}

// Replaces the identity and texts of a family-derived manifest.
void set_identity(StyleManifest& manifest, std::string_view id, std::string_view english_name,
                  std::string_view english_description, std::string_view chinese_name,
                  std::string_view chinese_description, StyleGroup group) {
  // Only identity, group and texts are replaced here. Tags, recipe, tempo, engine and timbre still
  // come from the family until the caller changes them.
  manifest.style_id = StyleId{std::string(id)};
  manifest.genre_group = group;
  manifest.metadata.display_name = english_name;
  manifest.metadata.description = english_description;
  // Derived from the group so that styles in one group show the same genre text, whichever family
  // they were built from.
  manifest.metadata.genre = style_group_display_name(group, "en");
  // A reference into the map, so the assignments below edit the stored entry. The Chinese tags are
  // left as they were.
  LocalizedMetadata& chinese = manifest.metadata.localizations.at(std::string(kChineseLocale));
  chinese.display_name = std::string(chinese_name);
  chinese.description = std::string(chinese_description);
  chinese.genre = std::string(style_group_display_name(group, kChineseLocale));
}

// Starts from the family template, then replaces what a catalog style defines itself: meters,
// identity, tags, recipe and groove. The overrides must follow template_manifest, which would
// otherwise overwrite them. Tempo, intensities, feel codes, subdivisions and timbre remain the
// family's.
StyleManifest builtin_manifest(BuiltinStyle style) {
  const StyleEntry& style_entry = entry(style);
  StyleManifest manifest = template_manifest(family_template(style_entry.family));
  manifest.supported_time_signatures.insert(manifest.supported_time_signatures.end(),
                                            kBuiltinExtraMeters.begin(), kBuiltinExtraMeters.end());
  set_identity(manifest, style_entry.id, style_entry.english_name, style_entry.english_description,
               style_entry.chinese_name, style_entry.chinese_description, style_entry.group);
  // Drops the family's tags, which describe the family's pattern and not this style's. "trap" ends
  // up with "trap", "bass" and "drums" instead of Pop's "four-on-the-floor".
  manifest.metadata.tags = {std::string(style_entry.id), "bass", "drums"};
  // The Chinese tags came from the same family row, so they are cleared too; otherwise the two
  // languages would describe different patterns.
  manifest.metadata.localizations.at(std::string(kChineseLocale)).tags.reset();
  manifest.recipe_revision = 4;
  // The template set the family's phrase recipe. Clearing it while setting catalog_recipe leaves a
  // built-in manifest with the catalog recipe alone.
  manifest.phrase_recipe.reset();
  manifest.catalog_recipe = style;
  // Replaces code and ratio together, unlike the phrase styles, which change the code and keep the
  // ratio.
  manifest.engine.groove_feel = GrooveFeel{style_entry.groove, kBuiltinSwingRatio};
  // Removes the family's swing amount, such as Funk's 0.055, so that groove_feel is the only swing
  // setting left on a built-in style.
  manifest.engine.swing = 0.0f;
  return manifest;
}

// Builds a compatibility style from its family and then adjusts a few engine settings by recipe.
// Whatever a case does not mention stays at the family's value, so a change to a family row also
// reaches its phrases.
StyleManifest phrase_manifest(const PhraseManifestEntry& phrase) {
  StyleManifest manifest = template_manifest(family_template(phrase.family));
  set_identity(manifest, phrase.id, phrase.english_name, phrase.english_description,
               phrase.chinese_name, phrase.chinese_description, phrase.group);
  // Overwrites the family's recipe set by the template; the switch reads the phrase row and not
  // the manifest.
  manifest.phrase_recipe = phrase.recipe;
  StyleEngineSettings& engine = manifest.engine;
  // Setting the feel code keeps the template's swing ratio.
  switch (phrase.recipe) {
    // Both families use a drum subdivision of 4, which is halved to 2 here. Zeroing the swing
    // matters for "pop-ballad", whose Pop template has 0.01; Rock's is already 0.
    case PhraseRecipe::Britpop:
    case PhraseRecipe::PopBallad:
      engine.drum_subdivision = 2;
      engine.groove_feel.code = GrooveFeelCode::Straight;
      engine.swing = 0.0f;
      break;
    // Straightens the feel like the two recipes above but keeps Pop's drum subdivision of 4.
    case PhraseRecipe::DiscoPop:
      engine.groove_feel.code = GrooveFeelCode::Straight;
      engine.swing = 0.0f;
      break;
    // The feel stays Triplet and the swing stays 0.12 from the Blues row. Setting the subdivision
    // here holds it at 2 even if the family's value is changed later.
    case PhraseRecipe::SlowBlues:
      engine.drum_subdivision = 2;
      break;
    // Starts from Rock, so tempo, intensities and feel codes are Rock's, while the triplet feel
    // and the sound come from Blues. The bass changes from Pick to Finger and the drum kit from 0
    // to 1.
    case PhraseRecipe::BluesRock:
      engine.groove_feel.code = GrooveFeelCode::Triplet;
      engine.swing = 0.0f;
      manifest.timbre.drums = family_template(LegacyStyleFamily::Blues).drums;
      manifest.timbre.bass = family_template(LegacyStyleFamily::Blues).bass;
      break;
    // Lowers Jazz's drum subdivision from 2 to 1 and leaves the Swing feel with its 2.0 ratio
    // alone.
    case PhraseRecipe::JazzBallad:
      engine.drum_subdivision = 1;
      break;
    // "jazz-two-feel" ends up here and keeps the Jazz engine settings unchanged; its recipe is
    // what sets it apart. A new recipe without a case behaves the same way.
    default:
      break;
  }
  return manifest;
}

}  // namespace

// This view, like those from the other text accessors, points at constant table text, so callers
// may keep it without copying.
std::string_view builtin_style_id(BuiltinStyle style) { return entry(style).id; }

std::string_view builtin_style_document_name(BuiltinStyle style) {
  return entry(style).document_name;
}

// A locale that is not recognised as Chinese gets the English name, so there is always a text to
// show.
std::string_view builtin_style_display_name(BuiltinStyle style, std::string_view locale) {
  const StyleEntry& style_entry = entry(style);
  return locale_selects_chinese(locale) ? style_entry.chinese_name : style_entry.english_name;
}

std::string_view builtin_style_description(BuiltinStyle style, std::string_view locale) {
  const StyleEntry& style_entry = entry(style);
  return locale_selects_chinese(locale) ? style_entry.chinese_description
                                        : style_entry.english_description;
}

StyleGroup style_group_of(BuiltinStyle style) { return entry(style).group; }

LegacyStyleFamily legacy_style_family_of(BuiltinStyle style) { return entry(style).family; }

// The position of the matching document name is the enum value: "swing" is found at index 21 and
// becomes the style with id "jazz". The match is exact, so the id "jazz" itself is rejected.
base::Result<BuiltinStyle, base::DocumentError> deserialize_builtin_style(std::string_view name) {
  // Gathered once on the first call. A contiguous array of names is needed because the error below
  // takes the whole list along with the rejected name.
  static const auto names = [] {
    std::array<std::string_view, kBuiltinStyleCount> all{};
    for (std::size_t i = 0; i < kStyles.size(); ++i) all[i] = kStyles[i].document_name;
    return all;
  }();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<BuiltinStyle>(i);
  }
  return base::unexpected(base::unknown_variant_error(name, names));
}

// Manifest i belongs to the BuiltinStyle with value i, because the loop follows the catalog order.
// The vector is a function-local static: it is built on the first call, with thread-safe
// initialisation, and does not change afterwards, so the returned span stays valid until static
// destruction at program exit.
std::span<const StyleManifest> builtin_style_manifests() {
  static const std::vector<StyleManifest> manifests = [] {
    std::vector<StyleManifest> all;
    all.reserve(kStyles.size());
    for (std::size_t i = 0; i < kStyles.size(); ++i) {
      all.push_back(builtin_manifest(static_cast<BuiltinStyle>(i)));
    }
    return all;
  }();
  return manifests;
}

// The ten family styles come first, in family order at indices 0 to 9, followed by the seven
// phrase styles at 10 to 16. The list is built once and has the same lifetime as the built-in one.
std::span<const StyleManifest> compatibility_style_manifests() {
  static const std::vector<StyleManifest> manifests = [] {
    std::vector<StyleManifest> all;
    // Exactly the final size: a compile-time check ties this constant to the sum of the two table
    // sizes.
    all.reserve(kCompatibilityStyleCount);
    for (const auto& family : kFamilies) all.push_back(template_manifest(family));
    for (const auto& phrase : kPhraseManifests) all.push_back(phrase_manifest(phrase));
    return all;
  }();
  return manifests;
}

}  // namespace velloran::arranger
