// The icons of personal live lists: the library keys with their labels and the emoji that stands for
// each where only text can be shown (the rail's names), and the icon suggested for a new list's name.

const THEMATIC = [
  ["folder", "Dossier", "📁"],
  ["tv", "TV", "📺"],
  ["film", "Film", "🎬"],
  ["music", "Musique", "🎵"],
  ["news", "Infos", "📰"],
  ["refresh", "Actualiser", "🔄"],
  ["gaming", "Jeux", "🎮"],
  ["sports", "Sports", "⚽"],
  ["favorites", "Favoris", "❤️"],
  ["star", "Étoile", "⭐"],
  ["trophy", "Trophée", "🏆"],
  ["flag", "Drapeau", "🚩"],
  ["fire", "Hot", "🔥"],
  ["sparkles", "Divertissement", "✨"],
  ["rocket", "Rocket", "🚀"],
  ["crown", "Premium", "👑"],
  ["theater", "Cinéma", "🎭"],
  ["trash", "Corbeille", "🗑️"],
  ["radio", "Radio", "📻"],
  ["headphones", "Audio", "🎧"],
  ["key", "Clé", "🔑"],
  ["calendar", "Calendrier", "📅"],
  ["clock", "Horloge", "🕐"],
  ["globe", "Monde", "🌍"],
  ["home", "Accueil", "🏠"],
];

// "flag-sa" stands for the Arabic language and shows the Saudi flag.
const FLAGS = [
  ["flag-al", "Albanie", "al"],
  ["flag-sa", "Arabe", "sa"],
  ["flag-at", "Autriche", "at"],
  ["flag-be", "Belgique", "be"],
  ["flag-bg", "Bulgarie", "bg"],
  ["flag-dk", "Danemark", "dk"],
  ["flag-eu", "UE", "eu"],
  ["flag-fi", "Finlande", "fi"],
  ["flag-fr", "France", "fr"],
  ["flag-de", "Allemagne", "de"],
  ["flag-gr", "Grèce", "gr"],
  ["flag-hu", "Hongrie", "hu"],
  ["flag-in", "Inde", "in"],
  ["flag-it", "Italie", "it"],
  ["flag-nl", "Pays-Bas", "nl"],
  ["flag-no", "Norvège", "no"],
  ["flag-pk", "Pakistan", "pk"],
  ["flag-pl", "Pologne", "pl"],
  ["flag-pt", "Portugal", "pt"],
  ["flag-ru", "Russie", "ru"],
  ["flag-es", "Espagne", "es"],
  ["flag-se", "Suède", "se"],
  ["flag-th", "Thaïlande", "th"],
  ["flag-gb", "Royaume-Uni", "gb"],
  ["flag-ua", "Ukraine", "ua"],
  ["flag-us", "États-Unis", "us"],
];

// A flag emoji is the pair of regional indicator letters of the country code.
function flagEmoji(code) {
  return Array.from(code.toUpperCase(), (c) => String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65)).join("");
}

const LIBRARY = new Map([
  ...THEMATIC.map(([key, label, emoji]) => [key, { label, text: emoji, flag: false }]),
  ...FLAGS.map(([key, label, code]) => [key, { label, text: flagEmoji(code), flag: true }]),
]);

const SUGGESTIONS = [
  ["entertainment", "sparkles"],
  ["divertissement", "sparkles"],
  ["movies", "film"],
  ["films", "film"],
  ["cinéma", "theater"],
  ["cinema", "theater"],
  ["series", "film"],
  ["séries", "film"],
  ["kids", "favorites"],
  ["enfants", "favorites"],
  ["news", "news"],
  ["infos", "news"],
  ["actu", "news"],
  ["actualites", "news"],
  ["music", "music"],
  ["musique", "music"],
  ["sports", "sports"],
  ["sport", "sports"],
  ["premium", "crown"],
  ["hot", "fire"],
  ["documentary", "globe"],
  ["documentaires", "globe"],
  ["radio", "radio"],
];

export function thematicKeys() {
  return THEMATIC.map(([key]) => key);
}

export function flagKeys() {
  return FLAGS.map(([key]) => key);
}

export function iconLabel(key) {
  return LIBRARY.get(key)?.label ?? "";
}

export function iconEmoji(key) {
  return LIBRARY.get(key)?.text ?? "";
}

export function isFlagKey(key) {
  return LIBRARY.get(key)?.flag === true;
}

export function keyToStorage(key) {
  return `key:${key}`;
}

export function userIconToStorage(id) {
  return `user:${id}`;
}

// The text that stands for a list's icon where no picture can be shown: nothing for no icon and for
// the user's own pictures, the emoji of a library key, the free text itself.
export function iconTextFallback(iconStr) {
  if (typeof iconStr !== "string") return "";
  const icon = iconStr.trim();
  if (icon === "" || icon.startsWith("user:")) return "";
  if (icon.startsWith("key:")) return iconEmoji(icon.slice(4));
  return icon;
}

// JavaScript's \b knows only ASCII letters, so word edges are looked for by hand.
function hasWord(text, word) {
  const isWordChar = (ch) => ch !== undefined && /[\p{L}\p{N}_]/u.test(ch);
  for (let at = text.indexOf(word); at !== -1; at = text.indexOf(word, at + 1)) {
    if (!isWordChar(text[at - 1]) && !isWordChar(text[at + word.length])) return true;
  }
  return false;
}

export function autoIconKey(listName) {
  const name = String(listName ?? "")
    .toLowerCase()
    .trim();
  if (name === "") return null;
  const exact = SUGGESTIONS.find(([word]) => word === name);
  if (exact) return exact[1];
  const inside = SUGGESTIONS.find(([word]) => hasWord(name, word));
  return inside ? inside[1] : null;
}
