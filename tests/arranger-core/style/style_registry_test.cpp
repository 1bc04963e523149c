/*
 * Exercises registration and lookup on style registries, first on ones built by hand and then on
 * the default and global ones. A helper turns the first built-in manifest into an entry under a
 * chosen id, so each test changes only what it is about. Ids are kept in registration order in one
 * list and manifests in a map by id, while a separate compatibility map is also reached by lookup.
 * The last tests pin the contents of the default registry and check that the global one is a
 * single object seen by several threads.
 */
#include "arranger-core/style/assembly/style_registry.hpp"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

// Works on a clone, so the shared built-in manifest stays as it was. Fields other than the id keep
// the values of entry 0, including the display name "Modern Pop" that a later test expects.
StyleManifest manifest_with_id(std::string id) {
  StyleManifest manifest = clone_style_manifest(builtin_style_manifests()[0]);
  manifest.style_id = StyleId{std::move(id)};
  return manifest;
}

TEST(StyleRegistry, RegisterThenLookUp) {
  StyleRegistry registry;
  ASSERT_TRUE(register_style_manifest(registry, manifest_with_id("b-style")).has_value());
  ASSERT_TRUE(register_style_manifest(registry, manifest_with_id("a-style")).has_value());
  // Registration order is kept apart from the id order of the map.
  EXPECT_EQ(registry.style_ids, (std::vector<StyleId>{StyleId{"b-style"}, StyleId{"a-style"}}));
  auto found = lookup_style(registry, "a-style");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->style_id, StyleId{"a-style"});
  // Lookup hands out a pointer to the entry inside the map, not a copy, so the result must not
  // outlive the registry.
  EXPECT_EQ(&registry.registered.at(StyleId{"a-style"}), *found);
}

TEST(StyleRegistry, FailedRegistrationLeavesTheRegistryUnchanged) {
  StyleRegistry registry;
  ASSERT_TRUE(register_style_manifest(registry, manifest_with_id("taken")).has_value());
  const StyleRegistry before = registry;

  // The changed display name makes an overwrite visible: with identical content, a replaced entry
  // would look the same as a kept one.
  StyleManifest replacement = manifest_with_id("taken");
  replacement.metadata.display_name = "Other";
  auto duplicate = register_style_manifest(registry, replacement);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), StyleRegistryError::duplicate_style_id(StyleId{"taken"}));

  StyleManifest invalid = manifest_with_id("fresh");
  // The id is free and 400 lies above the limit of 320, so only the tempo check can refuse this
  // manifest.
  invalid.tempo.maximum_bpm = 400.0f;
  auto rejected = register_style_manifest(registry, invalid);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().display(),
            "invalid style manifest: tempo values must be finite and in 20..=320 BPM");

  // The id list and the map are compared separately, because a registration that stopped between
  // updating the two would leave them out of step.
  EXPECT_EQ(registry.style_ids, before.style_ids);
  EXPECT_EQ(registry.registered, before.registered);
  EXPECT_EQ(registry.registered.at(StyleId{"taken"}).metadata.display_name, "Modern Pop");
}

TEST(StyleRegistry, CompatibilityIdsCountAsTaken) {
  // In the default registry "britpop" is held in the compatibility map and not in the id list, yet
  // it still blocks registration. An empty registry has no such entry and accepts the same
  // manifest.
  StyleRegistry defaults = default_style_registry();
  auto into_defaults = register_style_manifest(defaults, manifest_with_id("britpop"));
  ASSERT_FALSE(into_defaults.has_value());
  EXPECT_EQ(into_defaults.error().display(), "style id `britpop` is already registered");

  StyleRegistry fresh;
  EXPECT_TRUE(register_style_manifest(fresh, manifest_with_id("britpop")).has_value());
}

TEST(StyleRegistry, UnknownIdIsReportedWithTheId) {
  StyleRegistry registry;
  auto missing = lookup_style(registry, "rock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), StyleRegistryError::unknown_style_id(StyleId{"rock"}));
  EXPECT_EQ(missing.error().display(), "unknown style id `rock`");
}

TEST(StyleRegistry, ParseStyleId) {
  auto parsed = parse_style_id("pop.v2_x-1");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed.value(), StyleId{"pop.v2_x-1"});
  // The bad inputs cover empty text, an upper-case letter, a leading digit, a leading hyphen and a
  // space. Digits, dots, underscores and hyphens do pass after the first letter, as the accepted
  // id shows.
  for (const char* bad : {"", "A", "1abc", "-x", "a b"}) {
    auto rejected = parse_style_id(bad);
    ASSERT_FALSE(rejected.has_value()) << bad;
    EXPECT_EQ(rejected.error(), StyleRegistryError::invalid_style_id(bad));
  }
}

TEST(StyleIdOrder, ComparesBytes) {
  EXPECT_LT(StyleId{"Z"}, StyleId{"a"});
  EXPECT_LT(StyleId{"a"}, StyleId{"a-"});
  // Comparing as signed char would turn 0xc3 into -61 and sort it before "z", so the order has to
  // use unsigned bytes.
  EXPECT_LT(StyleId{"z"}, StyleId{"\xc3\xa9"});  // bytes above 0x7f sort last
}

TEST(DefaultStyleRegistry, HoldsTheBuiltinsAndFiveReachableCompatibilityManifests) {
  const StyleRegistry registry = default_style_registry();
  ASSERT_EQ(registry.style_ids.size(), kBuiltinStyleCount);
  // The enum value doubles as the index into both the id list and the built-in manifests, so all
  // three must keep the same order.
  for (std::size_t code = 0; code < kBuiltinStyleCount; ++code) {
    const auto style = static_cast<BuiltinStyle>(code);
    EXPECT_EQ(registry.style_ids[code].text, builtin_style_id(style));
    EXPECT_EQ(registry.registered.at(registry.style_ids[code]), builtin_style_manifests()[code]);
  }
  // Collecting the ids in a set makes the comparison independent of the map's order. The loop also
  // checks that each key agrees with the id stored in its manifest.
  std::set<std::string> compatibility;
  for (const auto& [id, manifest] : registry.compatibility) {
    compatibility.insert(id.text);
    EXPECT_EQ(manifest.style_id, id);
  }
  EXPECT_EQ(compatibility, (std::set<std::string>{"britpop", "disco-pop", "slow-blues",
                                                  "jazz-two-feel", "jazz-ballad"}));
}

TEST(DefaultStyleRegistry, BuiltinIdsShadowCompatibilityManifests) {
  const StyleRegistry& registry = global_style_registry();
  struct Case {
    const char* id;
    std::optional<BuiltinStyle> catalog;
    std::optional<PhraseRecipe> phrase;
  };
  // Exactly one of the two recipes is set in each row: ids resolved to a built-in carry a catalog
  // recipe, and those from the compatibility map carry a phrase recipe.
  const Case cases[] = {
      {"rock", BuiltinStyle::ClassicRock, std::nullopt},
      {"jazz", BuiltinStyle::Swing, std::nullopt},
      {"pop-ballad", BuiltinStyle::Ballad, std::nullopt},
      {"blues-rock", BuiltinStyle::BluesRock, std::nullopt},
      {"britpop", std::nullopt, PhraseRecipe::Britpop},
      {"jazz-ballad", std::nullopt, PhraseRecipe::JazzBallad},
  };
  for (const auto& c : cases) {
    auto found = lookup_style(registry, c.id);
    ASSERT_TRUE(found.has_value()) << c.id;
    EXPECT_EQ((*found)->catalog_recipe, c.catalog) << c.id;
    EXPECT_EQ((*found)->phrase_recipe, c.phrase) << c.id;
  }
  auto rock = lookup_style(registry, "rock");
  ASSERT_TRUE(rock.has_value());
  EXPECT_EQ(**rock, builtin_style_manifests()[static_cast<std::size_t>(BuiltinStyle::ClassicRock)]);
  auto unknown = lookup_style(registry, "polka");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, StyleRegistryErrorKind::UnknownStyleId);
  EXPECT_EQ(unknown.error().display(), "unknown style id `polka`");
}

TEST(GlobalStyleRegistry, BuiltOnceAndSharedAcrossThreads) {
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes only its own slot, which needs no lock.
  std::vector<const StyleRegistry*> seen(kThreads, nullptr);
  std::vector<const StyleManifest*> rock(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. A failed
    // lookup leaves a null pointer, which the comparison after the joins reports.
    threads.emplace_back([i, &seen, &rock] {
      const StyleRegistry& registry = global_style_registry();
      seen[i] = &registry;
      auto found = lookup_style(registry, "rock");
      if (found.has_value()) rock[i] = *found;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], &global_style_registry()) << i;
    EXPECT_EQ(rock[i], &global_style_registry().registered.at(StyleId{"rock"})) << i;
  }
  EXPECT_EQ(global_style_registry().style_ids.size(), kBuiltinStyleCount);
  EXPECT_EQ(global_style_registry().compatibility.size(), 5u);
}

}  // namespace
}  // namespace velloran::arranger
