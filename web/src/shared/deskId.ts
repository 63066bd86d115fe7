// A Desk ID travels and is stored as nine bare digits; people read and type
// it as three groups of three.

const DESK_ID_LENGTH = 9;
const GROUP_SIZE = 3;

/** Display form: keeps the first nine digits of `text` and groups them in threes. */
export function formatDeskId(text: string): string {
  const digits = text.replace(/[^0-9]/g, "").slice(0, DESK_ID_LENGTH);
  const groups: string[] = [];
  for (let start = 0; start < digits.length; start += GROUP_SIZE) {
    groups.push(digits.slice(start, start + GROUP_SIZE));
  }
  return groups.join(" ");
}

/** The bare nine digits of a typed Desk ID, or null when it is not one. */
export function parseDeskId(text: string): string | null {
  const compact = text.replace(/[\s-]/g, "");
  return /^[0-9]{9}$/.test(compact) ? compact : null;
}
