// quorvane-corpus: writes a synthetic cortex for the benchmarks. The notes look like the ones
// people and agents keep: front matter of several shapes, headings at several levels, wiki
// and Markdown links between notes, inline tags, lists, code fences, agent notes under
// memory/, decisions/ and facts/, nested user folders and attachments under assets/. The text
// is English-like (common words drawn with a Zipf-like frequency), so that tokenising, stop
// words, stemming and ranking meet the load they meet on real notes.
//
//   quorvane-corpus N OUT_DIR [SEED]
//
// The same N and SEED always give the same files, byte for byte: the generator uses its own
// random source and its own integer-only distributions, never the standard library's (whose
// results are not the same everywhere). OUT_DIR is created; an existing OUT_DIR must be empty,
// so that a mistyped path can never overwrite someone's notes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// About 2300 common English words, most frequent first (rank decides the draw weight). The
// first kFunctionWords of them are the very common and the function words; keep that count
// in step when the list changes.
constexpr const char* kWordText =
    "the of and to a in is it you that he was for on are with as I his they be at one have "
    "this from or had by not word but what some we can out other were all there when up use "
    "your how said an each she which do their time if will way about many then them write "
    "would like so these her long make thing see him two has look more day could go come did "
    "number sound no most people my over know water than call first who may down side been "
    "now find above across actually after again against almost alone along already although "
    "always among another anyone anything anyway around because before behind being below "
    "between both cannot during either enough even ever everyone everything except few "
    "further however instead into itself least less maybe might mostly much must myself "
    "neither never next nobody none nothing often once only onto others otherwise ourselves "
    "perhaps please quite rather really same several should since someone something "
    "sometimes still such themselves therefore those though through throughout thus together "
    "too under unless until very want well where whereas whether while whole whom whose why "
    "within without yet yourself any every me our just does also here off us own shall else "
    "new work part take get place made live back little round man year came show good give "
    "name form sentence great think say help low line differ turn cause mean move right boy "
    "old tell set three air play small end put home read hand port large spell add land big "
    "high follow act ask men change went light kind need house picture try animal point "
    "mother world near build self earth father head stand page country found answer school "
    "grow study learn plant cover food sun four state keep eye last let thought city tree "
    "cross farm hard start story saw far sea draw left late run press close night real life "
    "north open seem white children begin got walk example ease paper group music mark "
    "letter mile river car feet care second book carry took science eat room friend began "
    "idea fish mountain stop base hear horse cut sure watch color face wood main plain girl "
    "usual young ready red list feel talk bird soon body dog family direct pose leave song "
    "measure door product black short numeral class wind question happen complete ship area "
    "half rock order fire south problem piece told knew pass top king space heard best hour "
    "better true hundred five remember step early hold west ground interest reach fast verb "
    "sing listen six table travel morning ten simple vowel toward war lay pattern slow "
    "center love person money serve appear road map rain rule govern pull cold notice voice "
    "unit power town fine certain fly fall lead cry dark machine note wait plan figure star "
    "box noun field rest correct able pound done beauty drive stood contain front teach week "
    "final gave green quick develop ocean warm free minute strong special mind clear tail "
    "produce fact street inch multiply course stay wheel full force blue object decide "
    "surface deep moon island foot system busy test record boat common gold possible plane "
    "stead dry wonder laugh thousand ago ran check game shape equate miss brought heat snow "
    "tire bring yes distant fill east paint language grand ball wave drop heart present "
    "heavy dance engine position arm wide sail material size vary settle speak weight "
    "general ice matter circle pair include divide syllable felt pick sudden count square "
    "reason length represent art subject region energy hunt probable bed brother egg ride "
    "cell believe fraction forest sit race window store summer train sleep prove lone "
    "exercise wall catch mount wish sky board joy winter sat written wild instrument kept "
    "glass grass cow job edge sign visit past soft fun bright gas weather month million bear "
    "finish happy hope flower clothe strange gone jump baby eight village meet root buy "
    "raise solve metal push seven paragraph third held hair describe cook floor result burn "
    "hill safe cat century consider type law bit coast copy phrase silent tall sand soil "
    "roll temperature finger industry value fight lie beat excite natural view sense ear "
    "broke case middle kill son lake moment scale loud spring observe child straight "
    "consonant nation dictionary milk speed method organ pay age section dress cloud "
    "surprise quiet stone tiny climb cool design poor lot experiment bottom key iron single "
    "stick flat twenty skin smile crease hole trade melody trip office receive row mouth "
    "exact symbol die trouble shout wrote seed tone join suggest clean break lady yard rise "
    "bad blow oil blood touch grew cent mix team wire cost lost brown wear garden equal sent "
    "choose fell fit flow fair bank collect save control decimal gentle woman captain "
    "practice separate difficult doctor protect noon locate ring character insect caught "
    "period indicate radio spoke atom human history effect electric expect crop modern "
    "element hit student corner party supply bone rail imagine provide agree capital chair "
    "danger fruit rich thick soldier process operate guess necessary sharp wing create "
    "neighbor wash bat crowd corn compare poem string bell depend meat rub tube famous "
    "dollar stream fear sight thin triangle planet hurry chief colony clock mine tie enter "
    "major fresh search send yellow gun allow print dead spot desert suit current lift rose "
    "continue block chart hat sell success company subtract event particular deal swim term "
    "opposite wife shoe shoulder spread arrange camp invent cotton born determine quart nine "
    "truck noise level chance gather shop stretch throw shine property column molecule "
    "select wrong gray repeat require broad prepare salt nose plural anger claim continent "
    "oxygen sugar death pretty skill women season solution magnet silver thank branch match "
    "suffix especially fig afraid huge sister steel discuss forward similar guide experience "
    "score apple bought led pitch coat mass card band rope slip win dream evening condition "
    "feed tool total basic smell valley nor double seat arrive master track parent shore "
    "division sheet substance favor connect post spend chord fat glad original share station "
    "dad bread charge proper bar offer segment slave duck instant market degree populate "
    "chick dear enemy reply drink occur support speech nature range steam motion path liquid "
    "log meant quotient teeth shell neck project release review draft meeting schedule "
    "deadline budget client customer report feature issue task goal manager server database "
    "query index memory decision source version update commit merge deploy config setting "
    "option file folder link graph node model data vector embedding token parser error "
    "failure retry cache buffer thread lock queue signal handler callback request response "
    "network protocol session user account password access permission policy privacy "
    "security backup restore sync local storage disk archive export import format template "
    "outline summary chapter article essay journal diary habit routine health diet recipe "
    "kitchen coffee tea breakfast lunch dinner flight hotel ticket passport expense invoice "
    "payment salary tax loan rent mortgage insurance contract agreement agenda minutes "
    "action owner priority status estimate risk milestone roadmap sprint backlog bug fix "
    "patch refactor benchmark metric latency throughput profile trace debug warning monitor "
    "alert incident outage recovery feedback proposal interview candidate hiring onboarding "
    "mentor lesson lecture exam grade homework research thesis theory hypothesis evidence "
    "analysis sample survey reference citation quote author editor publisher library podcast "
    "video episode playlist album concert movie film novel poetry fiction culture society "
    "economy price stock investor startup founder launch strategy vision mission principle "
    "framework architecture interface module component service platform layer stack pipeline "
    "workflow automation script command terminal keyboard screen browser website domain "
    "email message chat phone contact address calendar reminder weekend holiday vacation "
    "birthday wedding community volunteer compost harvest autumn beach trail hike bike yoga "
    "muscle injury nurse hospital medicine symptom treatment therapy mood stress anxiety "
    "focus attention motivation discipline progress reflection gratitude mistake insight "
    "concept exception detail context background overview introduction conclusion appendix "
    "glossary definition scenario assumption constraint requirement provision standard "
    "guideline checklist procedure phase stage cycle iteration revision timeline date "
    "quarter today tomorrow yesterday afternoon absence absolute abstract academic accept "
    "accident according accurate achieve acquire active activity actor actual adapt addition "
    "adequate adjust admire admit adopt adult advance advantage adventure advice affair "
    "affect afford agency agent aggressive ahead aim alarm alcohol alive alternative "
    "ambition amazing analyse ancient angle announce annual anticipate anxious apart "
    "apparent appeal approach appropriate approve argue argument arise army arrangement "
    "artist aspect assess asset assign assist assume attach attack attempt attend attitude "
    "attract audience authority automatic available average avoid award aware balance ban "
    "barrier basis battle beneath benefit bet bill bind birth bitter blame blank blind boost "
    "border borrow boss bother bound bowl brain brand brave brief brilliant broadcast burden "
    "button cabinet calculate campaign cancel capable capacity career careful category "
    "ceiling celebrate central challenge champion channel characteristic charity cheap "
    "chemical chest choice church circumstance citizen civil classic climate clinic code "
    "collapse colleague combine comfort comment commercial commission committee communicate "
    "compete complain complex concentrate concern conduct conference confidence confirm "
    "conflict confuse congress connection conscious consequence conservative considerable "
    "consist constant construct consult consume contemporary content contest contribute "
    "convert convince cooperate cope core corporate council county couple courage court "
    "crash crazy credit crime crisis criteria critic crucial cultural cup curious currency "
    "curve daily damage debate debt decade declare decline defeat defence define delay "
    "deliver demand democracy demonstrate deny department deposit depth deputy derive "
    "deserve desire desk despite destroy detect device devote dialogue digital dimension "
    "direction director dirty disaster discount discover disease dismiss display distance "
    "distinct distribute district disturb dominate dozen drama dramatic due dust duty eager "
    "economic edition educate efficient effort elderly elect elegant eliminate embrace "
    "emerge emergency emotion emphasis empire employ enable encounter encourage engage "
    "enhance enormous ensure entertain entire entry environment equipment era escape "
    "essential establish estate ethnic evaluate eventually evil evolve examine excellent "
    "exchange exciting exclude excuse executive exhibit exist expand expansion expensive "
    "expert explain explode exploit explore expose express extend extent external extra "
    "extreme facility factor faculty fail faith false fame familiar fan fantastic fashion "
    "fault fee female finance firm flag flexible float flood folk following forget formal "
    "fortune foundation frame frequent fuel function fund fundamental funny furniture gain "
    "gallery gap gene generate generation genre gift global golden grab grant grateful grave "
    "greet guarantee guard guilty handle hang harm headline heal hence heritage hero "
    "hesitate hide highlight hire holy honest honour horror host household housing identify "
    "identity ignore illegal illustrate image impact implement implication imply impose "
    "impress improve income increase incredible independent individual infection inflation "
    "influence inform initial initiative injure innocent input insist inspect inspire "
    "install instance institute intend intense internal international interpret intervention "
    "introduce invest investigate invite involve isolate item journey judge jury justice "
    "justify keen kid knee knife label labour lack landscape largely lawyer leader league "
    "lean legal legend leisure lend liberal licence limit literally literature location "
    "logic loose lord lovely loyal luck lucky magazine maintain majority male manage manner "
    "manufacture margin marine marriage massive mature maximum mechanism media medical "
    "medium member memorable mental mention mere mess military minimum minister minor mirror "
    "mixture mobile moderate modest moral motor movement murder museum mutual mystery narrow "
    "nasty native negative negotiate nervous newspaper nice normal notion nuclear numerous "
    "objective obligation obtain obvious occasion odd offence official ongoing operation "
    "opinion opponent oppose ordinary organic organise origin outcome output outside overall "
    "owe pace package pain panel panic parallel parliament partner passage passenger passion "
    "patient pause peace peak penalty pension perceive percent perfect perform permanent "
    "permit personal perspective philosophy photograph physical pile pilot pink pipe pity "
    "plastic pleasure plenty pocket poet pole police polite political pollution pool pop "
    "popular portion portrait positive possess potential poverty powerful practical praise "
    "pray precise predict prefer pregnant premium presence preserve president pressure "
    "prevent previous priest primary prime prince principal prior prison private prize "
    "profession profit program prominent promise promote prompt proof proportion propose "
    "prospect proud psychology pub publish pure purchase purpose pursue qualify quality "
    "quantity queen racial radical random rank rapid rare rate rating raw reaction realise "
    "realistic recall recent recognise recommend recover recruit reduce refer reflect reform "
    "refuse regard register regret regular reject relate relax reliable relief religion "
    "reluctant rely remain remark remote remove repair replace reputation rescue reserve "
    "resident resign resist resolve resort resource respect respond responsible restaurant "
    "restrict retain retire reveal revenue reverse revolution reward rhythm rid rival "
    "romantic rough route royal ruin rural sacrifice sad satisfy scandal scene scheme scope "
    "secret secretary sector secure seek senior sensible sensitive sequence series severe "
    "sexual shade shadow shake shame shift shock shoot sick sigh significant silly sink "
    "slight smart smooth solid somewhat sophisticated sort spare species specific spirit "
    "split sponsor sport stable staff stake stare steady stimulate stomach strength strict "
    "strike structure struggle studio stuff style submit subsequent substantial succeed suck "
    "sufficient suffer summit super supplement suppose supreme surgery surround survive "
    "suspect suspend sustain swing sympathy target taste technical technique technology "
    "telephone temporary tend tension terrible territory terror text theme threat threaten "
    "tight tip tissue title topic tough tour tournament tower tradition traffic tragedy "
    "transfer transform transition transport trap treasure treat treaty trend trial trick "
    "troop trust truth tune tunnel typical ugly ultimate unable uncle undergo unfortunately "
    "unique universe university unknown unusual upper upset urban urge useful utility "
    "valuable variable variety vast vehicle venture victim victory viewer violence virtual "
    "virus visible visual vital volume vote vulnerable wage warn warrant waste wealth weapon "
    "weird welfare wet widespread wildlife willing wine wise witness wonderful worker "
    "workshop worry worth wound wrap yield zone afterwards amount anywhere became become "
    "becomes becoming beforehand beside besides beyond elsewhere empty etc everywhere "
    "fifteen fifty former formerly forty indeed latter meanwhile moreover namely "
    "nevertheless noone nowhere regarding seemed seeming seems serious sincere sixty somehow "
    "sometime somewhere thence thereafter thereby therein thereupon thru towards twelve upon "
    "used using various via whatever whenever wherever whither whoever ";

// Titles, headings and tags draw only from the words past this rank (see kWordText).
constexpr std::size_t kFunctionWords = 215;
// Upper bound on N, so that a typo cannot fill a disk.
constexpr std::uint64_t kMaxNotes = 10'000'000;

// ---------------------------------------------------------------------------------------------
// Random source: xoshiro256** seeded through splitmix64. Probabilities are given in per mille
// and every distribution below is integer arithmetic, so the output does not depend on the
// platform's floating point or maths library.

std::uint64_t splitmix64(std::uint64_t& x) {
  // The reference parameter is the generator's whole state: each call adds the same odd constant
  // to the caller's variable, wrapping at 64 bits, and mixes a copy. Calling it repeatedly on one
  // variable therefore walks through different outputs.
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Every draw advances the state, so output depends on the number and order of draws as well as on
// the seed. Adding, removing or moving a draw changes everything drawn after it from the same
// object. Pass it by reference: a copy would replay the same values.
class Rng {
 public:
  // The by-value seed serves as splitmix64's running counter. Its mixing is one-to-one and the
  // four counter values differ, so the four words differ too and at most one is zero. That matters
  // because xoshiro can never leave an all-zero state; a seed of 0 is therefore fine.
  explicit Rng(std::uint64_t seed) {
    for (auto& s : s_) s = splitmix64(seed);
  }
  std::uint64_t next() {
    // The result is computed from the state before the update, and the shifted copy of s_[1] is
    // also taken before s_[1] changes. The exclusive-or steps below read words already modified by
    // earlier ones, so their order is part of the algorithm.
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n), n > 0; the modulo bias is negligible for the small n used here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are included: between(1, 6) is 1 + below(6). It needs hi >= lo, because hi = lo - 1
  // would make below() divide by zero.
  int between(int lo, int hi) {
    return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // below(1000) gives 0 to 999, so 0 never succeeds and 1000 always does. A draw is used up
  // whatever the probability, which keeps later draws in step when only a percentage changes its
  // outcome.
  bool chance(int per_mille) { return below(1000) < static_cast<std::uint64_t>(per_mille); }
  // Skewed towards 0: n times u cubed for a uniform u, so low indices act as hubs.
  std::size_t skewed(std::size_t n) {
    // With 20 bits the cube stays below 2^60 and cannot overflow. Shifting by 40 brings it back to
    // a 20-bit fraction, and the last shift scales it to below n. For u = 524288, half the range,
    // the cube is 2^57, the fraction 2^17 and the result n / 8: half of the draws land in the
    // first eighth. n must not be 0 when the result is used as an index.
    const std::uint64_t u = next() >> 44;  // 20 bits
    return static_cast<std::size_t>((((u * u * u) >> 40) * n) >> 20);
  }

 private:
  // k must lie between 1 and 63, since k = 0 would shift by the full 64 bits, which is undefined.
  // The calls here use 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// ---------------------------------------------------------------------------------------------
// Words drawn with a Zipf-Mandelbrot weight 1 / (rank + 2.7): the most frequent word gets
// about 4 % of the text, as "the" does in English prose.

class Vocabulary {
 public:
  // The stored words are views into the string literal, which lives as long as the program, so no
  // text is copied. The word list has to be complete before the two tables are built, because they
  // store positions in it.
  Vocabulary() {
    std::string_view text = kWordText;
    while (!text.empty()) {
      auto space = text.find(' ');
      // A leading space means an empty word, so doubled spaces are skipped. The list ends in a
      // space, which empties the text after the last word; the break below covers a list without
      // that final space, whose last word substr has then already taken whole.
      if (space != 0) words_.push_back(text.substr(0, space));
      if (space == std::string_view::npos) break;
      text.remove_prefix(space + 1);
    }
    all_ = table(0, words_.size());
    // The ranks start again at 1 from the first content word, so that word gets the top weight in
    // this table although it stands far down the full list.
    content_ = table(kFunctionWords, words_.size());
  }
  // The top 18 bits of the draw give an index from 0 to 2^18 - 1, exactly the size of the table,
  // so no modulo or range check is needed.
  std::string_view any(Rng& rng) const { return words_[all_[rng.next() >> (64 - kBits)]]; }
  std::string_view content(Rng& rng) const { return words_[content_[rng.next() >> (64 - kBits)]]; }

 private:
  // Sets both the table length, 262144 entries of two bytes, and the shift in the draws above.
  // More bits follow the weights more closely at the cost of memory.
  static constexpr int kBits = 18;

  // Maps each of 2^kBits equal slices of the cumulative weight to the word whose weight
  // covers the slice's middle, so a draw is one table look-up.
  std::vector<std::uint16_t> table(std::size_t first, std::size_t last) const {
    // The running sums let one forward pass assign every slice. Sums for ranks r and r - 1 bound
    // the stretch of weight that belongs to rank r.
    std::vector<std::uint64_t> cumulative;
    std::uint64_t total = 0;
    for (std::size_t r = first; r < last; ++r) {
      // Integer form of the weight: numerator and denominator are both scaled, the denominator by
      // ten so that 2.7 becomes 27. The first three ranks divide 2^40 by 37, 47 and 57, so the
      // first word is drawn about 1.27 times as often as the second.
      total += (std::uint64_t{1} << 40) / ((r - first + 1) * 10 + 27);
      cumulative.push_back(total);
    }
    const std::uint64_t slices = std::uint64_t{1} << kBits;
    std::vector<std::uint16_t> out(slices);
    // Kept across slices on purpose: the targets only grow, so r never has to move back and the
    // whole table is built in one linear merge.
    std::size_t r = 0;
    for (std::uint64_t j = 0; j < slices; ++j) {
      // Odd multiples of half a slice hit the slice middles: j = 0 gives 1 half, j = 1 gives 3
      // halves. Dividing before multiplying keeps the product at or below the total, so it stays
      // far from overflowing 64 bits.
      const std::uint64_t target = (2 * j + 1) * (total / (2 * slices));
      while (r + 1 < cumulative.size() && cumulative[r] <= target) ++r;
      // r counts from the start of the sub-range, so first is added to get a position in words_.
      // The 16-bit entry holds positions up to 65535, which a list of a few thousand words does
      // not approach.
      out[j] = static_cast<std::uint16_t>(first + r);
    }
    return out;
  }

  // In rank order, since table() turns a position directly into a weight and the split between
  // function and content words is a position too.
  std::vector<std::string_view> words_;
  std::vector<std::uint16_t> all_;
  std::vector<std::uint16_t> content_;
};

// ---------------------------------------------------------------------------------------------
// Text helpers.

std::string capitalized(std::string_view w) {
  std::string s(w);
  // Changes only a first letter from a to z and leaves the rest alone. Comparing plain ASCII
  // ranges avoids the C locale, which could otherwise influence the output.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// ASCII only, like capitalized(). Besides preparing tags and slugs it supplies the keys for the
// sets that compare names without regard to case.
std::string lower(std::string_view w) {
  std::string s(w);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "Weekly sync notes" -> "weekly-sync-notes".
std::string slug(std::string_view title) {
  // Only spaces are replaced, which is enough for titles built from list words and numbers. Other
  // punctuation would pass through into the file name.
  std::string s = lower(title);
  std::replace(s.begin(), s.end(), ' ', '-');
  return s;
}

// Words of `count` content words; Title Case or sentence case.
enum class Case { Title, Sentence, Lower };
// Uses one draw per word and returns an empty string for a count of 0. In sentence case the words
// after the first go through lower(), so a capitalised list word does not keep its capital in
// mid-phrase.
std::string phrase(const Vocabulary& v, Rng& rng, int count, Case c) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ' ';
    std::string_view w = v.content(rng);
    s += (c == Case::Title || (c == Case::Sentence && i == 0)) ? capitalized(w) : lower(w);
  }
  return s;
}

// Percent-encodes what a Markdown link target cannot hold as is (spaces above all).
std::string percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: for bytes of 128 and above a signed char could turn negative, and
  // the shift below would then index before the start of kHex.
  for (unsigned char c : path) {
    // The slash is kept so that the folder structure of the target survives. Everything else
    // outside these ranges is encoded byte by byte, which also handles multi-byte UTF-8
    // characters.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      // The high half of the byte comes first: a space is 32, so 32 >> 4 gives 2, 32 & 15 gives 0
      // and the output is "%20".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An empty path gives an empty list, which is how the root folder is represented in
// relative_path(). The parts are views into the argument and last only as long as its text.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The path of `target` (cortex-relative) as seen from the folder `from_dir`.
std::string relative_path(std::string_view from_dir, std::string_view target) {
  // Climbs out of the folders not shared, then descends to the target. From "memory/tools" to
  // "memory/people/x.md" one component is common, so one "../" is written, followed by
  // "people/x.md". From the root nothing is climbed and the target comes back unchanged.
  auto from = components(from_dir);
  auto to = components(target);
  // The loop compares whole components, not characters, so "Work" and "Workshop" share nothing.
  // Its bound of common + 1 keeps the target's file name out of the shared part, so the result
  // always ends in that name.
  std::size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) out += "../";
  for (std::size_t i = common; i < to.size(); ++i) {
    if (i > common) out += '/';
    out += to[i];
  }
  return out;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
struct Date {
  int year;
  unsigned month;
  unsigned day;
};
Date civil_from_days(int z) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. Years that start in March put the leap day last,
  // which lets the month arithmetic below ignore it. For 18628 this gives 738096.
  z += 719468;
  // Eras are 400-year blocks of 146097 days. The subtraction turns C++'s truncating division into
  // rounding down for negative values, so that the day within the era is never negative. 738096
  // falls in era 5 with 7611 days left.
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365, giving a year of the era from 0 to
  // 399. For 7611 it is (7611 - 5) / 365 = 20, so the March-based year is 2020.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + era * 400;
  // Day of the March-based year, starting at 0: 7611 - (7300 + 5) = 306.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March repeat in a pattern of 153 days per five months, which this integer formula
  // follows. mp is 0 for March and 11 for February; for day 306 it is 1532 / 153 = 10, and the day
  // of the month becomes 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next calendar year, hence
  // the added 1. Month index 10 became month 1, so 18628 ends as 2021-01-01.
  return {y + (m <= 2), m, d};
}
constexpr int kFirstDay = 18628;  // 2021-01-01
// Five years of 365 days plus the leap day of 2024. Drawing 0 to kDaySpan - 1 makes 20453, the
// last day of 2025, the latest creation day.
constexpr int kDaySpan = 1826;    // up to the end of 2025

// Fixed-width fields make these strings sort by date, and make_plan() relies on the first four
// characters being the year when it names the journal folder.
std::string date_text(int day) {
  Date d = civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}
// second_of_day is expected in 0 to 86399; larger values would print an hour above 23 and not
// carry into the day. For example 23400 gives 06:30:00.
std::string time_text(int day, int second_of_day) {
  return fmt::format("{}T{:02}:{:02}:{:02}Z", date_text(day), second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

// A ULID-shaped id: 48 bits of milliseconds, 80 random bits, Crockford base 32.
std::string ulid(std::uint64_t ms, Rng& rng) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out(26, '0');
  // Filled from the right, five bits at a time. Ten characters hold 50 bits, two more than the
  // 48-bit time needs, so the leading ones stay zero, and ids sort as text in the order of their
  // times.
  for (int i = 9; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[ms & 31];
    ms >>= 5;
  }
  // Each 64-bit draw supplies eight characters of five bits, 40 bits in all; its upper 24 bits are
  // dropped. Two draws are made every time, so an id costs the generator a fixed amount.
  std::uint64_t hi = rng.next();
  std::uint64_t lo = rng.next();
  for (std::size_t i = 10; i < 26; ++i) {
    // The conditional names one of two variables, not a copy, so the shift on the next line
    // consumes the bits of the same half that was just read.
    out[i] = kAlphabet[(i < 18 ? hi : lo) & 31];
    (i < 18 ? hi : lo) >>= 5;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The plan: every note's kind, title, place and headings, made before any text, so that links
// can point at notes and headings that exist (or, a few on purpose, at notes that do not).

enum class Kind { User, Daily, Memory, Decision, Fact };

// Filled in by make_plan() and read-only afterwards. While one note is being written, others link
// to it through these fields, so whatever a link can mention must be decided here and then appear
// unchanged in the text or the file name.
struct PlannedNote {
  Kind kind;
  std::string title;
  std::string dir;                    // cortex-relative; empty for the root
  std::string file;                   // file name, with ".md"
  std::vector<std::string> headings;  // level 2 and 3 sections a link may point at
  // Filled for some User notes only; wiki_link() may then use one in place of the title.
  std::vector<std::string> aliases;
  // A target, not an exact length: the writers add whole blocks until they reach it, so a text
  // usually ends somewhat longer.
  std::size_t size_bytes;
  int day;  // creation day, days since 1970

  std::string path() const { return dir.empty() ? file : dir + "/" + file; }
  // Cuts the last three characters, so file has to end in ".md". For memories, decisions and facts
  // the result is a slug that differs from the title; for user and daily notes the two are equal.
  std::string stem() const { return file.substr(0, file.size() - 3); }
};

// Note indices tie the parts together: dir_of_note[i] is the folder number of notes[i], and that
// number selects the entries of both dir_list and by_dir. These must grow together. The order of
// notes, tags and folders also matters, since skewed draws favour the early entries.
struct Plan {
  std::vector<PlannedNote> notes;
  std::vector<std::string> assets;  // cortex-relative paths under assets/
  std::vector<std::string> tags;
  // All folders to create, including user folders that received no note. Being an ordered set, it
  // lists a parent before its children.
  std::set<std::string> dirs;
  std::vector<std::vector<std::uint32_t>> by_dir;  // note indices per entry of dir_list
  std::vector<std::string> dir_list;
  std::vector<std::uint32_t> dir_of_note;  // index into dir_list
};

// Sizes in bytes by quantile (per mille): the median is 2 KB, a few notes reach 20 KB.
std::size_t draw_size(Rng& rng) {
  static constexpr std::pair<int, int> kQuantiles[] = {
      {0, 200},    {100, 600},  {250, 1100},  {500, 2000},
      {750, 3600}, {900, 6500}, {970, 11000}, {1000, 19500},
  };
  // At most 999, so the row for 1000 always catches it and the loop finds an interval for each
  // draw.
  const int u = static_cast<int>(rng.below(1000));
  for (std::size_t i = 1; i < std::size(kQuantiles); ++i) {
    auto [q1, s1] = kQuantiles[i];
    // The rows ascend, so the first upper bound that is not below u marks the interval.
    if (u <= q1) {
      auto [q0, s0] = kQuantiles[i - 1];
      // Straight-line interpolation in integers, multiplying before dividing to keep the
      // precision. For u = 300, between the rows 250 and 500, it gives 1100 + 900 * 50 / 250 =
      // 1280 bytes.
      return static_cast<std::size_t>(s0 + (s1 - s0) * (u - q0) / (q1 - q0));
    }
  }
  return 19500;
}

// Builds a random tree by repeatedly hanging a new child below a folder picked evenly from those
// that exist. The result keeps creation order, top folders first, and make_plan() draws from it
// with a skew, so these early folders collect the most notes.
std::vector<std::string> user_folders(const Vocabulary& v, Rng& rng, std::uint64_t n_notes) {
  static constexpr const char* kTop[] = {"Projects", "Areas",    "Reading",  "People",
                                         "Ideas",    "Work",     "Personal", "Archive",
                                         "Meetings", "Research", "Recipes",  "Travel"};
  // One folder per 80 notes within fixed limits: 100 notes give 6 folders, 1000 give 12 and a
  // million give 2000.
  const std::size_t wanted = std::clamp<std::size_t>(n_notes / 80, 6, 2000);
  std::vector<std::string> dirs;
  std::unordered_set<std::string> taken;
  for (const char* t : kTop) {
    // For small corpora only the first few names are used; with 6 wanted folders the loop stops
    // after six and no nested folder is added.
    if (dirs.size() == std::min(wanted, std::size(kTop))) break;
    dirs.emplace_back(t);
    taken.insert(lower(t));
  }
  while (dirs.size() < wanted) {
    // This reference points into the vector and dies when push_back reallocates it. The child path
    // is therefore composed in full first, and parent is not used afterwards.
    const std::string& parent = dirs[rng.below(dirs.size())];
    // A parent with three slashes is already four levels deep, so it is passed over and another
    // one is drawn. Top folders have no slash, so there is always a parent that qualifies.
    if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
    std::string name = phrase(v, rng, rng.chance(700) ? 1 : 2, Case::Title);
    std::string path = parent + "/" + name;
    // Compared in lower case, so that two folders never differ in case alone, which would merge
    // them on a file system that ignores case. A duplicate is simply dropped and the loop tries
    // again.
    if (taken.insert(lower(path)).second) dirs.push_back(std::move(path));
  }
  return dirs;
}

// Makes all decisions from one random stream in a fixed sequence: folders, tags, attachments, then
// the notes one after the other. A changed draw in an early stage therefore alters every later
// one. n takes part as well, through the number of folders and attachments, so a larger corpus is
// not an extension of a smaller one.
Plan make_plan(std::uint64_t n, std::uint64_t seed, const Vocabulary& v) {
  Rng rng(seed);
  Plan plan;
  const auto folders = user_folders(v, rng, n);

  // Tags: single words, a few two-word ones and nested ones, drawn later with a skew so that
  // some tags are on many notes and most on few.
  std::unordered_set<std::string> tag_set;
  while (plan.tags.size() < 150) {
    std::string tag = lower(v.content(rng));
    // About 15 % of the tags get a second word and 10 % a parent, independently, so forms such as
    // "a-b", "c/a" and "c/a-b" all occur. Duplicates are discarded and the loop continues until
    // 150 distinct tags exist.
    if (rng.chance(150)) tag += "-" + lower(v.content(rng));
    if (rng.chance(100)) tag = fmt::format("{}/{}", lower(v.content(rng)), tag);
    if (tag_set.insert(tag).second) plan.tags.push_back(std::move(tag));
  }

  // At least three, even for very few notes, because NoteWriter::attachment() draws an index below
  // this count and could not do so with none. For 1000 notes there are 20.
  const std::size_t n_assets = std::max<std::size_t>(3, n / 50);
  std::unordered_set<std::string> asset_names;
  // Counts accepted names rather than passes. i still rises on a rejected name, which keeps the
  // numbered names distinct; only the screenshot names, which carry no i, can repeat.
  for (std::size_t i = 0; asset_names.size() < n_assets; ++i) {
    std::string name;
    switch (rng.below(4)) {
      case 0:
        name = fmt::format("diagram-{}.png", i);
        break;
      case 1: {
        const int day = kFirstDay + rng.between(0, kDaySpan - 1);
        name = fmt::format("Screenshot {} at {:02}.{:02}.{:02}.png", date_text(day),
                           rng.between(7, 22), rng.between(0, 59), rng.between(0, 59));
        break;
      }
      case 2:
        name = fmt::format("{}-{}.jpg", slug(phrase(v, rng, 2, Case::Lower)), i);
        break;
      default:
        // Together with the screenshots, these names contain spaces on purpose of the link code:
        // percent_encoded() has to escape them in Markdown image links.
        name = fmt::format("{} {}.pdf", phrase(v, rng, 2, Case::Sentence), i);
        break;
    }
    if (asset_names.insert(name).second) plan.assets.push_back("assets/" + name);
  }

  std::unordered_set<std::string> titles;  // lower case: names must differ in more than case
  // Calls make again for each attempt, so a clash gets a fresh title. After six clashes, as
  // happens when one-word titles run short in a large corpus, it adds a number from 2 upwards
  // until one is free. All kinds share the same set, which keeps file names distinct;
  // write_new_file() would stop the run on a repeated one.
  auto unique_title = [&](auto make) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      std::string t = make();
      if (titles.insert(lower(t)).second) return t;
    }
    for (int k = 2;; ++k) {
      std::string t = fmt::format("{} {}", make(), k);
      if (titles.insert(lower(t)).second) return t;
    }
  };
  static constexpr const char* kMemoryTopics[] = {"projects", "people", "preferences", "tools"};
  static constexpr const char* kFactTopics[] = {"people", "projects", "tools", "places"};
  static constexpr const char* kDecisionVerbs[] = {"Use",  "Adopt", "Keep",  "Drop",
                                                   "Move", "Split", "Cache", "Replace"};
  // Numbers the decision files in the order they are planned, starting at 0001.
  std::uint32_t decisions = 0;

  plan.notes.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    PlannedNote note;
    // The bounds are cumulative: 10 % memories, 4 % decisions, 6 % facts, 8 % daily notes and the
    // remaining 72 % user notes.
    const auto roll = rng.below(100);
    note.kind = roll < 10   ? Kind::Memory
                : roll < 14 ? Kind::Decision
                : roll < 20 ? Kind::Fact
                : roll < 28 ? Kind::Daily
                            : Kind::User;
    note.day = kFirstDay + rng.between(0, kDaySpan - 1);
    note.size_bytes = draw_size(rng);
    switch (note.kind) {
      case Kind::Daily: {
        std::string t = date_text(note.day);
        // The date goes into the shared title set, so a second daily note for one day fails to
        // insert and becomes a user note below. There can thus be at most 1826 daily notes, and in
        // a very large corpus their share falls below the rolled 8 %.
        if (titles.insert(t).second) {
          note.title = t;
          note.dir = fmt::format("Journal/{}", t.substr(0, 4));
          note.file = t + ".md";
          note.size_bytes = std::min<std::size_t>(note.size_bytes, 3000);
          // daily() writes these two headings itself, so the names here and there must agree for
          // heading links to resolve.
          note.headings = {"Log", "Tasks"};
          break;
        }
        note.kind = Kind::User;  // That day already has its note.
        [[fallthrough]];
      }
      case Kind::User: {
        note.title = unique_title([&] { return phrase(v, rng, rng.between(1, 5), Case::Title); });
        // About 12 % of the user notes lie in the root, shown by an empty folder. The rest favour
        // the folders created first.
        note.dir = rng.chance(120) ? std::string() : folders[rng.skewed(folders.size())];
        note.file = note.title + ".md";
        // One section per 700 bytes and sometimes one more: 2000 bytes give 2 or 3. Notes below
        // 700 bytes may have none, which sections() handles.
        const int sections = static_cast<int>(note.size_bytes / 700) + rng.between(0, 1);
        std::unordered_set<std::string> seen;
        for (int s = 0; s < sections; ++s) {
          std::string h = phrase(v, rng, rng.between(1, 4), Case::Sentence);
          // Repeated headings are left out, not redrawn, because a link to a heading could not
          // tell two equal ones apart. The note may therefore have fewer sections than were asked
          // for.
          if (seen.insert(h).second) note.headings.push_back(std::move(h));
        }
        if (rng.chance(100)) {
          std::string initials;
          bool word_start = true;
          // Collects the capitals that begin a word: "Weekly Sync Notes" gives "WSN". A number
          // added by unique_title() contributes nothing.
          for (char c : note.title) {
            if (word_start && c >= 'A' && c <= 'Z') initials += c;
            word_start = c == ' ';
          }
          // A single letter would make a poor link target, so one-word titles get just the phrase
          // alias that follows.
          if (initials.size() >= 2) note.aliases.push_back(initials);
          note.aliases.push_back(phrase(v, rng, rng.between(1, 3), Case::Title));
        }
        break;
      }
      case Kind::Memory: {
        note.title =
            unique_title([&] { return phrase(v, rng, rng.between(2, 6), Case::Sentence); });
        note.dir =
            rng.chance(500)
                ? std::string("memory")
                : fmt::format("memory/{}", kMemoryTopics[rng.below(std::size(kMemoryTopics))]);
        // The file is named by the slug while the title keeps its spaces and capital, so links can
        // reach the note by either form. No headings are planned for memories, and links to them
        // therefore carry no heading part.
        note.file = slug(note.title) + ".md";
        note.size_bytes = std::min<std::size_t>(note.size_bytes, 6000);
        break;
      }
      case Kind::Decision: {
        note.title = unique_title([&] {
          return fmt::format("{} {}", kDecisionVerbs[rng.below(std::size(kDecisionVerbs))],
                             phrase(v, rng, rng.between(1, 4), Case::Lower));
        });
        note.dir = "decisions";
        // Pads the number to four digits and lets it grow wider from 10000 on. The slug is
        // appended after it, so the stem differs from the title in more than spelling.
        note.file = fmt::format("{:04}-{}.md", ++decisions, slug(note.title));
        // sections() writes exactly these, in this order, so links may point at any of them.
        note.headings = {"Context", "Decision", "Consequences"};
        // The lower limit leaves some room for text under the three fixed headings.
        note.size_bytes = std::clamp<std::size_t>(note.size_bytes, 600, 8000);
        break;
      }
      case Kind::Fact: {
        note.title =
            unique_title([&] { return phrase(v, rng, rng.between(3, 8), Case::Sentence); });
        note.dir = rng.chance(400)
                       ? std::string("facts")
                       : fmt::format("facts/{}", kFactTopics[rng.below(std::size(kFactTopics))]);
        note.file = slug(note.title) + ".md";
        note.size_bytes = std::min<std::size_t>(note.size_bytes, 2500);
        break;
      }
    }
    plan.notes.push_back(std::move(note));
  }

  // Folders and the notes in each, for links between neighbours.
  std::unordered_map<std::string, std::uint32_t> dir_index;
  plan.dir_of_note.reserve(plan.notes.size());
  for (std::uint32_t i = 0; i < plan.notes.size(); ++i) {
    const std::string& dir = plan.notes[i].dir;
    // The size of dir_list is the number the next new folder will get. try_emplace stores it only
    // if the folder is unknown; otherwise it returns the number given earlier.
    auto [it, inserted] =
        dir_index.try_emplace(dir, static_cast<std::uint32_t>(plan.dir_list.size()));
    // Both vectors grow in the same step, so a folder number is valid in each of them.
    if (inserted) {
      plan.dir_list.push_back(dir);
      plan.by_dir.emplace_back();
    }
    plan.by_dir[it->second].push_back(i);
    plan.dir_of_note.push_back(it->second);
  }
  // User folders are added even when no note fell into them, so the corpus also contains empty
  // folders. Journal years and topic folders come in through dir_list.
  for (const auto& d : folders) plan.dirs.insert(d);
  for (const auto& d : plan.dir_list) {
    // The empty name stands for the output folder itself, which exists before any of these are
    // created.
    if (!d.empty()) plan.dirs.insert(d);
  }
  // These exist even if no note of that kind was planned. "assets" has to be listed here, because
  // no note lives in it and write_new_file() does not create folders.
  for (const char* d : {"memory", "decisions", "facts", "assets"}) plan.dirs.insert(d);
  return plan;
}

// ---------------------------------------------------------------------------------------------
// Note texts. Each note draws from its own random source (the seed and its index), so its
// text does not depend on how much the notes before it drew.

constexpr const char* kAgents[] = {"claude-code", "claude-code", "codex", "quorvane-app"};

// Writes one note by appending to a single buffer whose current length steers how much more is
// added. It owns neither the plan nor the vocabulary and keeps references to both, so they must
// outlive it. Links look up other notes in the plan, not in files, which is why notes can be
// written in any order.
class NoteWriter {
 public:
  // Multiplying by an odd constant is one-to-one modulo 2^64, so each index gets its own seed. The
  // added 1 keeps note 0 from receiving the bare seed, with which it would repeat the stream
  // make_plan() used. The index must be valid, as note_ is bound to that entry.
  NoteWriter(const Plan& plan, const Vocabulary& v, std::uint32_t index, std::uint64_t seed)
      : plan_(plan),
        v_(v),
        index_(index),
        note_(plan.notes[index]),
        rng_(seed ^ ((std::uint64_t{index} + 1) * 0xd1b54a32d192ed03ULL)) {}

  std::string text() {
    // The extra room covers the last block, which may run past the target size, so that the buffer
    // seldom has to be reallocated.
    out_.reserve(note_.size_bytes + 2048);
    switch (note_.kind) {
      case Kind::User:
        user();
        break;
      case Kind::Daily:
        daily();
        break;
      case Kind::Memory:
        memory();
        break;
      case Kind::Decision:
        decision();
        break;
      case Kind::Fact:
        fact();
        break;
    }
    // Hands the buffer over without copying, which leaves the writer spent: call text() once per
    // object.
    return std::move(out_);
  }

 private:
  // --- front matter ---

  std::string id() {
    // A random millisecond within the note's creation day, so the time part of the id agrees with
    // its creation date. Each call makes a new id.
    const std::uint64_t ms =
        static_cast<std::uint64_t>(note_.day) * 86'400'000ULL + rng_.below(86'400'000ULL);
    return ulid(ms, rng_);
  }
  // Between 06:00:00 and 23:00:00 of the creation day. Every call draws again, so writers that
  // need the same time in two fields keep the string in a variable.
  std::string created() { return time_text(note_.day, rng_.between(6 * 3600, 23 * 3600)); }
  std::string updated() {
    // Up to 200 days after creation, so dates here can run past 2025 into the following year.
    return time_text(note_.day + rng_.between(0, 200), rng_.between(6 * 3600, 23 * 3600));
  }
  // The first name fills two of the four slots and so makes up about half of the authors.
  std::string agent() { return fmt::format("agent:{}", kAgents[rng_.below(std::size(kAgents))]); }

  // Draws count times and drops repeats without replacing them, so the list may be shorter than
  // count but has at least one tag when count is 1 or more. The views point into the plan's tags.
  std::vector<std::string_view> draw_tags(int count) {
    std::vector<std::string_view> tags;
    for (int k = 0; k < count; ++k) {
      std::string_view t = plan_.tags[rng_.skewed(plan_.tags.size())];
      if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
    }
    return tags;
  }
  void tags_entry() {
    auto tags = draw_tags(rng_.between(1, 4));
    // Three YAML spellings of the same field: 60 % an inline list, 30 % a block list and 10 % a
    // plain value. The last writes just the first tag and ignores the others.
    const auto form = rng_.below(10);
    if (form < 6) {
      out_ += "tags: [";
      for (std::size_t k = 0; k < tags.size(); ++k) {
        if (k > 0) out_ += ", ";
        out_ += tags[k];
      }
      out_ += "]\n";
    } else if (form < 9) {
      out_ += "tags:\n";
      for (auto t : tags) fmt::format_to(std::back_inserter(out_), "  - {}\n", t);
    } else {
      fmt::format_to(std::back_inserter(out_), "tags: {}\n", tags.front());
    }
  }

  // --- blocks ---

  // Separates blocks by one blank line.
  void start_block() {
    // Every block ends with its own newline, so one more makes the blank line. In an empty buffer
    // nothing is added, because front matter has to begin at the first byte of the file.
    if (!out_.empty()) out_ += '\n';
  }

  const PlannedNote& target() {
    const auto& same = plan_.by_dir[plan_.dir_of_note[index_]];
    std::uint32_t j;
    // In a folder with other notes, 40 % of the links stay there. For a note alone in its folder
    // the size test fails first and no chance is drawn.
    if (same.size() > 1 && rng_.chance(400)) {
      j = same[rng_.below(same.size())];
    } else {
      // The skew sends about half of these links to the first eighth of the notes, which gives the
      // link graph a few strongly linked hubs.
      j = static_cast<std::uint32_t>(rng_.skewed(plan_.notes.size()));
    }
    // Moves a link to itself on to the next note, wrapping from the last to the first. With a
    // single note there is no other choice, and it links to itself.
    if (j == index_ && plan_.notes.size() > 1) j = (j + 1) % plan_.notes.size();
    return plan_.notes[j];
  }
  std::string label() { return phrase(v_, rng_, rng_.between(1, 3), Case::Lower); }

  void wiki_link() {
    if (rng_.chance(40)) {  // A note nobody wrote yet.
      fmt::format_to(std::back_inserter(out_), "[[{}]]",
                     phrase(v_, rng_, rng_.between(1, 3), Case::Title));
      return;
    }
    const PlannedNote& t = target();
    // Planned only for User notes. A link through an alias stops here and carries neither a
    // heading nor a label.
    if (!t.aliases.empty() && rng_.chance(300)) {
      fmt::format_to(std::back_inserter(out_), "[[{}]]", t.aliases[rng_.below(t.aliases.size())]);
      return;
    }
    // For user and daily notes the stem equals the title, so the choice is made only for the kinds
    // named by a slug.
    const bool by_stem = t.kind != Kind::User && t.kind != Kind::Daily && rng_.chance(500);
    out_ += "[[";
    out_ += by_stem ? t.stem() : t.title;
    // One roll decides both additions: below 55 neither, 55 to 69 a label, 70 to 84 a heading,
    // from 85 both. If the target has no headings, the third band yields a plain link and the last
    // a label alone.
    const auto form = rng_.below(100);
    if (form >= 70 && !t.headings.empty()) {
      out_ += '#';
      out_ += t.headings[rng_.below(t.headings.size())];
    }
    if ((form >= 55 && form < 70) || form >= 85) {
      out_ += '|';
      out_ += label();
    }
    out_ += "]]";
  }
  void markdown_link() {
    if (rng_.chance(250)) {
      fmt::format_to(std::back_inserter(out_), "[{}](https://example.org/{}/{})", label(),
                     lower(v_.content(rng_)), lower(v_.content(rng_)));
      return;
    }
    // The target is drawn before the label. Its path is made relative to this note's folder and
    // then encoded, since Markdown resolves links from the file that contains them, unlike wiki
    // links, which go by name.
    const PlannedNote& t = target();
    fmt::format_to(std::back_inserter(out_), "[{}]({})", label(),
                   percent_encoded(relative_path(note_.dir, t.path())));
  }
  void inline_tag() {
    out_ += '#';
    out_ += plan_.tags[rng_.skewed(plan_.tags.size())];
  }

  // One sentence with, now and then, a link, a tag, inline code or bold words in it.
  void sentence(bool terminal = true) {
    const int words = rng_.between(5, 18);
    // Starts at 1, so a sentence always opens with a capitalised word. The value words is never
    // reached by the loop, in which case the sentence has no extra even if one was rolled.
    const int extra_at = rng_.between(1, words);
    // Cumulative bounds in per mille: 12 % wiki link, 3 % Markdown link, 5 % tag, 3 % code, 4 %
    // bold. The remaining 73 % get nothing. The extra goes in front of word k and brings its own
    // trailing space.
    const auto extra = rng_.below(1000);
    for (int k = 0; k < words; ++k) {
      if (k > 0) out_ += ' ';
      if (k == extra_at) {
        if (extra < 120) {
          wiki_link();
          out_ += ' ';
        } else if (extra < 150) {
          markdown_link();
          out_ += ' ';
        } else if (extra < 200) {
          inline_tag();
          out_ += ' ';
        } else if (extra < 230) {
          fmt::format_to(std::back_inserter(out_), "`{}_{}` ", lower(v_.content(rng_)),
                         lower(v_.content(rng_)));
        } else if (extra < 270) {
          fmt::format_to(std::back_inserter(out_), "**{}** ", lower(v_.content(rng_)));
        }
      }
      std::string_view w = v_.any(rng_);
      if (k == 0) {
        out_ += capitalized(w);
      } else {
        out_ += w;
      }
      // Testing the position first keeps a comma from standing right before the end mark, and
      // saves the draw for the last word.
      if (k + 1 < words && rng_.chance(50)) out_ += ',';
    }
    if (terminal) {
      const auto end = rng_.below(100);
      out_ += end < 90 ? '.' : end < 97 ? '?' : '!';
    }
  }
  void paragraph() {
    start_block();
    const int n = rng_.between(1, 6);
    for (int k = 0; k < n; ++k) {
      if (k > 0) out_ += ' ';
      sentence();
    }
    // Some paragraphs end in a tag after the closing punctuation, as people add them at the end of
    // a thought.
    if (rng_.chance(60)) {
      out_ += ' ';
      inline_tag();
    }
    out_ += '\n';
  }
  void list() {
    start_block();
    // Drawn once for the whole list, so all its items share one marker; a change of marker would
    // start a new list in Markdown.
    const auto form = rng_.below(4);
    const int n = rng_.between(2, 7);
    for (int k = 0; k < n; ++k) {
      switch (form) {
        case 0:
          out_ += "- ";
          break;
        case 1:
          out_ += "* ";
          break;
        case 2:
          fmt::format_to(std::back_inserter(out_), "{}. ", k + 1);
          break;
        default:
          out_ += rng_.chance(400) ? "- [x] " : "- [ ] ";
          break;
      }
      sentence(false);
      out_ += '\n';
      // Numbered lists get no sub-items: a child of "1. " needs three spaces of indentation, and
      // the two written here would not nest it.
      if (form != 2 && rng_.chance(120)) {
        out_ += "  - ";
        sentence(false);
        out_ += '\n';
      }
    }
  }
  void code() {
    static constexpr const char* kLanguages[] = {"python", "bash", "json", "sql", "cpp", ""};
    const auto lang = rng_.below(std::size(kLanguages));
    start_block();
    fmt::format_to(std::back_inserter(out_), "```{}\n", kLanguages[lang]);
    // At least two lines, so the Python form, whose first line is a function header, always has a
    // body.
    const int n = rng_.between(2, 12);
    auto w = [&] { return lower(v_.content(rng_)); };
    if (lang == 2) out_ += "{\n";
    for (int k = 0; k < n; ++k) {
      switch (lang) {
        case 0:
          if (k == 0) {
            fmt::format_to(std::back_inserter(out_), "def {}_{}({}):\n", w(), w(), w());
          } else {
            fmt::format_to(std::back_inserter(out_), "    {} = {}.{}({})\n", w(), w(), w(), w());
          }
          break;
        case 1:
          fmt::format_to(std::back_inserter(out_), "{} --{} {}/{}\n", w(), w(), w(), w());
          break;
        case 2:
          // The comma is left off the last pair, which together with the braces around the loop
          // keeps the block valid JSON.
          fmt::format_to(std::back_inserter(out_), "  \"{}\": \"{}\"{}\n", w(), w(),
                         k + 1 < n ? "," : "");
          break;
        case 3:
          fmt::format_to(std::back_inserter(out_), "SELECT {}, {} FROM {} WHERE {} = ?;\n", w(),
                         w(), w(), w());
          break;
        case 4:
          fmt::format_to(std::back_inserter(out_), "auto {} = {}_{}({});\n", w(), w(), w(), w());
          break;
        default:
          sentence(false);
          out_ += '\n';
          break;
      }
    }
    if (lang == 2) out_ += "}\n";
    out_ += "```\n";
  }
  void quote() {
    start_block();
    // Both sentences stay on one line, so a single marker quotes them all.
    out_ += "> ";
    sentence();
    out_ += ' ';
    sentence();
    out_ += '\n';
  }
  void table() {
    start_block();
    const int cols = rng_.between(2, 4);
    const int rows = rng_.between(2, 5);
    for (int c = 0; c < cols; ++c)
      fmt::format_to(std::back_inserter(out_), "| {} ", capitalized(v_.content(rng_)));
    out_ += "|\n";
    // The delimiter row must have as many cells as the header, or Markdown does not treat the
    // lines as a table; all loops therefore share cols. Cells hold plain words, so no stray bar
    // can split one.
    for (int c = 0; c < cols; ++c) out_ += "| --- ";
    out_ += "|\n";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        fmt::format_to(std::back_inserter(out_), "| {} ",
                       phrase(v_, rng_, rng_.between(1, 3), Case::Lower));
      }
      out_ += "|\n";
    }
  }
  void attachment() {
    // The plan always holds at least three attachments, so the draw has a valid range.
    const std::string& asset = plan_.assets[rng_.below(plan_.assets.size())];
    start_block();
    if (rng_.chance(600)) {
      // Wiki embeds name the file alone, so the "assets/" in front is cut off; the Markdown form
      // below needs the full relative path instead.
      fmt::format_to(std::back_inserter(out_), "![[{}]]\n", asset.substr(asset.find('/') + 1));
    } else {
      fmt::format_to(std::back_inserter(out_), "![{}]({})\n", label(),
                     percent_encoded(relative_path(note_.dir, asset)));
    }
  }
  void block() {
    // Cumulative shares: 58 % paragraphs, 22 % lists, 7 % code, 5 % quotes, 4 % tables and 4 %
    // attachments.
    const auto roll = rng_.below(100);
    if (roll < 58) {
      paragraph();
    } else if (roll < 80) {
      list();
    } else if (roll < 87) {
      code();
    } else if (roll < 92) {
      quote();
    } else if (roll < 96) {
      table();
    } else {
      attachment();
    }
  }
  void heading(int level, std::string_view text) {
    start_block();
    fmt::format_to(std::back_inserter(out_), "{} {}\n",
                   std::string(static_cast<std::size_t>(level), '#'), text);
  }
  // Blocks until the note has reached `until` bytes, at least one.
  void fill(std::size_t until, bool only_prose = false) {
    // Testing after the block is what ensures that no heading is left without text, even when the
    // note is already full. The final block may overshoot the limit by its whole length.
    do {
      if (only_prose) {
        rng_.chance(700) ? paragraph() : list();
      } else {
        block();
      }
    } while (out_.size() < until);
  }
  // The planned sections, sharing what is left of the size between them.
  void sections(std::span<const std::string> headings, int first_level) {
    // The first heading has first_level; later ones wander between it and two levels deeper, going
    // down one step at a time so that no level is skipped.
    int level = first_level;
    for (std::size_t k = 0; k < headings.size(); ++k) {
      if (k > 0) {
        const auto roll = rng_.below(100);
        // Reads as a chain: below 25 one level deeper if allowed, otherwise below 60 back to
        // first_level, else unchanged. At the deepest level a roll below 25 falls through to the
        // second test and so also returns to the top.
        level = roll < 25 && level < first_level + 2 ? level + 1 : roll < 60 ? first_level : level;
      }
      heading(level, headings[k]);
      // The sizes are unsigned, so the comparison prevents a wrap to a huge number once the note
      // has passed its target.
      const std::size_t left = note_.size_bytes > out_.size() ? note_.size_bytes - out_.size() : 0;
      // Divides the rest by the sections still to come. With 2400 bytes left and three sections
      // the first gets 800; if it overshoots, the following shares shrink, because the rest is
      // measured anew each time.
      fill(out_.size() + left / (headings.size() - k));
    }
    // Takes effect for notes without headings, which have had no more than an opening so far. With
    // headings, the last section has already filled the whole remainder.
    if (out_.size() < note_.size_bytes) fill(note_.size_bytes);
  }

  // --- the kinds of notes ---

  void user() {
    // Remembers whether the title was already given, so that the heading below does not repeat it.
    bool title_in_front_matter = false;
    if (rng_.chance(600)) {
      out_ += "---\n";
      if (rng_.chance(500)) out_ += "id: " + id() + "\n";
      if (rng_.chance(300)) {
        out_ += "title: " + note_.title + "\n";
        title_in_front_matter = true;
      }
      if (rng_.chance(700)) tags_entry();
      if (!note_.aliases.empty()) {
        out_ += "aliases:\n";
        for (const auto& a : note_.aliases) fmt::format_to(std::back_inserter(out_), "  - {}\n", a);
      }
      if (rng_.chance(700)) {
        // Half of the dated notes carry a plain day and nothing else, the others full times in two
        // fields, so readers meet both forms.
        if (rng_.chance(500)) {
          out_ += "created: " + date_text(note_.day) + "\n";
        } else {
          out_ += "created: " + created() + "\n";
          out_ += "updated: " + updated() + "\n";
        }
      }
      if (rng_.chance(50)) {
        static constexpr const char* kStatus[] = {"draft", "active", "done", "proposed"};
        fmt::format_to(std::back_inserter(out_), "status: {}\n", kStatus[rng_.below(4)]);
      }
      if (rng_.chance(30)) {
        static constexpr const char* kEvery[] = {"30d", "90d", "6m", "1y"};
        fmt::format_to(std::back_inserter(out_), "review_every: {}\n", kEvery[rng_.below(4)]);
      }
      out_ += "---\n";
    }
    // A title from the front matter suppresses the heading. Otherwise 30 % of the notes have
    // neither, and their title can be told only from the file name.
    if (!title_in_front_matter && rng_.chance(700)) heading(1, note_.title);
    paragraph();
    sections(note_.headings, 2);
  }

  void daily() {
    heading(1, note_.title);
    heading(2, "Log");
    // The log takes about half of the target. The tasks that follow depend on a count, not on the
    // size.
    const std::size_t half = note_.size_bytes / 2;
    do {
      // Each pass opens a block of its own, so a longer log consists of several groups of bullets
      // with blank lines between them.
      start_block();
      const int n = rng_.between(2, 6);
      for (int k = 0; k < n; ++k) {
        out_ += "- ";
        sentence(false);
        out_ += '\n';
      }
    } while (out_.size() < half);
    heading(2, "Tasks");
    start_block();
    const int n = rng_.between(2, 8);
    for (int k = 0; k < n; ++k) {
      out_ += rng_.chance(500) ? "- [x] " : "- [ ] ";
      sentence(false);
      out_ += '\n';
    }
  }

  // The layout agents write: times, author, optional kind and importance, flow tags.
  void memory() {
    out_ += "---\nid: " + id() + "\n";
    // Drawn once and written twice, since a fresh memory was created and last updated at the same
    // moment.
    const std::string t = created();
    out_ += "created: " + t + "\nupdated: " + t + "\n";
    // Kept for the whole note, so that appended entries further down name the same author as the
    // front matter.
    const std::string author = agent();
    out_ += "source: " + author + "\n";
    if (rng_.chance(600)) {
      static constexpr const char* kKinds[] = {"insight", "preference", "project", "person"};
      fmt::format_to(std::back_inserter(out_), "kind: {}\n", kKinds[rng_.below(4)]);
    }
    if (rng_.chance(400))
      fmt::format_to(std::back_inserter(out_), "importance: {}\n", rng_.between(1, 5));
    if (rng_.chance(600)) {
      auto tags = draw_tags(rng_.between(1, 3));
      out_ += "tags: [";
      for (std::size_t k = 0; k < tags.size(); ++k) {
        if (k > 0) out_ += ", ";
        out_ += tags[k];
      }
      out_ += "]\n";
    }
    out_ += "---\n";
    heading(1, note_.title);
    paragraph();
    // About 30 % of the memories look as if they were extended later. Their body stops at two
    // thirds of the target, 2000 of 3000 bytes for instance, to leave space for the dated entries
    // at the end.
    const bool appends = rng_.chance(300);
    fill(appends ? note_.size_bytes * 2 / 3 : note_.size_bytes, true);
    if (rng_.chance(400)) {
      start_block();
      out_ += "Related: ";
      const int n = rng_.between(1, 3);
      for (int k = 0; k < n; ++k) {
        if (k > 0) out_ += ", ";
        fmt::format_to(std::back_inserter(out_), "[[{}]]", target().title);
      }
      out_ += '\n';
    }
    // Adds dated entries until the target is reached. If the body or the related links have
    // already passed it, none is written.
    while (appends && out_.size() < note_.size_bytes) {
      heading(3, fmt::format("{} \u00b7 {}", updated(), author));
      paragraph();
    }
  }

  void decision() {
    out_ += "---\nid: " + id() + "\ntitle: " + note_.title + "\n";
    // Decides the status and is used again below, so that the fields about the end of validity
    // match it: 70 % accepted, 15 % superseded, 7 % deprecated, 8 % proposed.
    const auto roll = rng_.below(100);
    const char* status = roll < 70   ? "accepted"
                         : roll < 85 ? "superseded"
                         : roll < 92 ? "deprecated"
                                     : "proposed";
    fmt::format_to(std::back_inserter(out_), "status: {}\n", status);
    if (rng_.chance(300)) out_ += "kind: decision\n";
    const std::string t = created();
    fmt::format_to(std::back_inserter(out_), "date: {}\ncreated: {}\nupdated: {}\nsource: {}\n",
                   date_text(note_.day), t, t, agent());
    // Remembers the note chosen here for the closing link at the very end. It points into the
    // plan, which outlives the writer.
    const PlannedNote* replaced = nullptr;
    if (rng_.chance(150)) {
      const PlannedNote& other = target();
      // The target may be of any kind, and other kinds are passed over rather than redrawn. Fewer
      // decisions than the rolled 15 % therefore replace another one.
      if (other.kind == Kind::Decision) {
        replaced = &other;
        out_ += "supersedes: " + id() + "\n";
      }
    }
    // Superseded and deprecated decisions both get an end date 10 to 300 days after creation, but
    // only the superseded ones name a successor.
    if (roll >= 70 && roll < 92) {
      if (roll < 85) out_ += "superseded_by: " + id() + "\n";
      out_ += "valid_to: " + date_text(note_.day + rng_.between(10, 300)) + "\n";
    }
    out_ += "---\n";
    heading(1, note_.title);
    sections(note_.headings, 2);
    if (rng_.chance(300)) {
      // Not among the planned headings, so no link will point at this section.
      heading(2, "Alternatives considered");
      list();
    }
    if (replaced != nullptr) {
      start_block();
      fmt::format_to(std::back_inserter(out_), "Supersedes [[{}]].\n", replaced->stem());
    }
  }

  void fact() {
    out_ += "---\nid: " + id() + "\ntitle: " + note_.title + "\n";
    out_ += rng_.chance(850) ? "status: valid\n" : "status: retired\n";
    if (rng_.chance(300)) out_ += "kind: fact\n";
    // Three equally likely kinds of source: a web page, another note by its path from the cortex
    // root, or a dated remark.
    const auto source = rng_.below(3);
    if (source == 0) {
      fmt::format_to(std::back_inserter(out_), "source_ref: https://example.org/{}/{}\n",
                     lower(v_.content(rng_)), lower(v_.content(rng_)));
    } else if (source == 1) {
      fmt::format_to(std::back_inserter(out_), "source_ref: {}\n", target().path());
    } else {
      fmt::format_to(std::back_inserter(out_), "source_ref: user said on {}\n",
                     date_text(note_.day));
    }
    const std::string author = agent();
    // Up to 120 days after creation. The log at the end of the note counts on from this day.
    const int verified = note_.day + rng_.between(0, 120);
    // Repetition serves as weight: three of the seven entries are alike, so that interval is drawn
    // in three of seven cases.
    static constexpr const char* kEvery[] = {"180d", "180d", "180d", "90d", "30d", "1y", "2w"};
    const std::string t = created();
    fmt::format_to(std::back_inserter(out_),
                   "verified: {}\nverified_by: {}\nreview_every: {}\nvalid_from: {}\n"
                   "created: {}\nupdated: {}\nsource: {}\n",
                   date_text(verified), author, kEvery[rng_.below(std::size(kEvery))],
                   date_text(note_.day), t, t, author);
    out_ += "---\n";
    heading(1, note_.title);
    paragraph();  // The claim.
    // fill() always writes at least one block, so without this test even a fact whose claim has
    // reached the target would grow further.
    if (out_.size() < note_.size_bytes) fill(note_.size_bytes, true);
    if (rng_.chance(100)) {
      start_block();
      fmt::format_to(std::back_inserter(out_), "Corrects [[{}]].\n", target().stem());
    }
    if (rng_.chance(250)) {
      heading(2, "Verification log");
      start_block();
      const int n = rng_.between(1, 3);
      for (int k = 0; k < n; ++k) {
        // Entries follow the first verification in steps of 30 days, so they stand in date order:
        // 30, 60 and 90 days later for three of them.
        fmt::format_to(std::back_inserter(out_),
                       "- {} \u00b7 {} \u00b7 confirmed: ", date_text(verified + 30 * (k + 1)),
                       author);
        sentence();
        out_ += '\n';
      }
    }
  }

  const Plan& plan_;
  const Vocabulary& v_;
  std::uint32_t index_;
  const PlannedNote& note_;
  Rng rng_;
  // The text so far. Its length is also the measure that fill() and sections() compare with the
  // target size.
  std::string out_;
};

// Attachment bytes: the file type's signature, then noise.
std::string attachment_bytes(std::string_view path, Rng& rng) {
  std::string out;
  // The extension alone picks the signature, and anything that is not one of the two image types
  // is treated as a PDF, the remaining type that make_plan() produces. None of the signatures
  // contains a zero byte, so assigning them as C strings keeps them whole.
  if (path.ends_with(".png")) {
    out = "\x89PNG\r\n\x1a\n";
  } else if (path.ends_with(".jpg")) {
    out = "\xff\xd8\xff\xe0";
  } else {
    out = "%PDF-1.4\n";
  }
  const auto size = static_cast<std::size_t>(rng.between(256, 16 * 1024));
  // Grows by eight bytes per draw and may pass the size by up to seven; the resize after the loop
  // cuts these off.
  while (out.size() < size) {
    const std::uint64_t x = rng.next();
    out.append(reinterpret_cast<const char*>(&x), sizeof x);
  }
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The program.

using Status = std::expected<void, std::string>;

struct Args {
  std::uint64_t notes;
  fs::path out_dir;
  std::uint64_t seed;
};

constexpr const char* kUsage = "usage: quorvane-corpus N OUT_DIR [SEED]";

std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view what) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up, so "12x" fails on its rest. An empty text, a sign, a leading
  // space and a value beyond 64 bits fail as well, all with the same message.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(
        fmt::format("{} must be a whole number, not \"{}\"\n{}", what, text, kUsage));
  }
  return value;
}

std::expected<Args, std::string> parse_args(std::span<char* const> argv) {
  // The program name counts as the first entry, so 3 means N and OUT_DIR, and 4 adds the seed.
  if (argv.size() < 3 || argv.size() > 4) return std::unexpected(std::string(kUsage));
  Args args{};
  auto notes = parse_number(argv[1], "N");
  if (!notes) return std::unexpected(notes.error());
  // Checked before anything is created. The limit also keeps note indices well within the 32 bits
  // the plan stores them in. N = 0 is accepted and yields the folders and three attachments.
  if (*notes > kMaxNotes) return std::unexpected(fmt::format("N must be at most {}", kMaxNotes));
  args.notes = *notes;
  args.out_dir = argv[2];
  args.seed = 1;
  if (argv.size() == 4) {
    auto seed = parse_number(argv[3], "SEED");
    if (!seed) return std::unexpected(seed.error());
    args.seed = *seed;
  }
  return args;
}

// Takes the error number as an argument instead of reading errno itself, so that a caller can save
// it before another system call changes it.
std::string os_error(const fs::path& path, int errno_value) {
  return fmt::format("{}: {}", path.string(), std::strerror(errno_value));
}

// Creates the output folder, or accepts an existing empty one.
Status prepare_out_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec))
      return std::unexpected(fmt::format("{} is not a folder", dir.string()));
    if (!fs::is_empty(dir, ec)) {
      return std::unexpected(
          fmt::format("{} is not empty; give a new or empty folder", dir.string()));
    }
    return {};
  }
  // A false result alone is no failure, since it only means that no folder had to be made; the
  // error code decides.
  if (!fs::create_directories(dir, ec) && ec) {
    return std::unexpected(fmt::format("couldn't create {}: {}", dir.string(), ec.message()));
  }
  return {};
}

// Writes a new file; never replaces one.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail if the name exists, so the check and the creation are one step and
  // no existing file is truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(path, errno));
  // write() may accept only part of the data, so the view is shortened by what was taken and the
  // rest is tried again. Empty text skips the loop and leaves an empty file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are simply offered again.
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int e = errno;
      (void)::close(fd);  // Already failing; the write error is the one to report.
      return std::unexpected(os_error(path, e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only when the file is closed, so this result counts as
  // well.
  if (::close(fd) != 0) return std::unexpected(os_error(path, errno));
  return {};
}

Status run(std::span<char* const> argv) {
  auto args = parse_args(argv);
  if (!args) return std::unexpected(args.error());
  // Comes before the plan is made, so a wrong folder is reported at once and not after the work
  // for a large corpus.
  if (auto ok = prepare_out_dir(args->out_dir); !ok) return ok;

  // This and the plan stay alive until the end of the function, as every NoteWriter refers to
  // both.
  const Vocabulary vocabulary;
  const Plan plan = make_plan(args->notes, args->seed, vocabulary);
  // All folders are made before the first file, since write_new_file() expects its parent folder
  // to exist.
  for (const auto& dir : plan.dirs) {
    std::error_code ec;
    fs::create_directories(args->out_dir / dir, ec);
    if (ec)
      return std::unexpected(
          fmt::format("couldn't create {}: {}", (args->out_dir / dir).string(), ec.message()));
  }

  std::uint64_t note_bytes = 0;
  for (std::uint32_t i = 0; i < plan.notes.size(); ++i) {
    // A new writer per note starts with an empty buffer and its own random stream. Only one text
    // is held at a time, so memory grows with the plan and not with the size of the corpus.
    const std::string text = NoteWriter(plan, vocabulary, i, args->seed).text();
    note_bytes += text.size();
    // The first failure ends the run and leaves the files written so far in place. Another run
    // into the same folder is then refused until it has been emptied.
    if (auto ok = write_new_file(args->out_dir / plan.notes[i].path(), text); !ok) return ok;
  }
  // A separate stream, so attachment contents do not depend on how the notes are written. All
  // attachments share it, so their order in the plan does matter.
  Rng asset_rng(args->seed ^ 0xa55e7a55e7ULL);
  for (const auto& asset : plan.assets) {
    if (auto ok = write_new_file(args->out_dir / asset, attachment_bytes(asset, asset_rng)); !ok)
      return ok;
  }
  fmt::print("quorvane-corpus: wrote {} notes ({} bytes) and {} attachments to {}\n",
             plan.notes.size(), note_bytes, plan.assets.size(), args->out_dir.string());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  auto ok = run(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  if (!ok) {
    // Errors from every step arrive here as text and go to standard error with exit status 1; the
    // summary on standard output appears only after a complete run.
    fmt::print(stderr, "quorvane-corpus: {}\n", ok.error());
    return 1;
  }
  return 0;
}
