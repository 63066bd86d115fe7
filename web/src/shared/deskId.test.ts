import { formatDeskId, parseDeskId } from "./deskId";

describe("formatDeskId", () => {
  it.each([
    ["", ""],
    ["1", "1"],
    ["123", "123"],
    ["1234", "123 4"],
    ["123456", "123 456"],
    ["1234567", "123 456 7"],
    ["123456789", "123 456 789"],
    ["1234567890123", "123 456 789"],
    ["12a3-45 6x7", "123 456 7"],
    ["abc", ""],
    ["123 456 789", "123 456 789"],
    ["  98-76-54-32-10  ", "987 654 321"],
    ["١٢٣456", "456"],
  ])("formats %j as %j", (input, expected) => {
    expect(formatDeskId(input)).toBe(expected);
  });
});

describe("parseDeskId", () => {
  it.each([
    ["123456789", "123456789"],
    ["123 456 789", "123456789"],
    ["123-456-789", "123456789"],
    [" 1-2 3\t456\n78-9 ", "123456789"],
    ["000000000", "000000000"],
  ])("accepts %j as %j", (input, expected) => {
    expect(parseDeskId(input)).toBe(expected);
  });

  it.each([
    [""],
    ["12345678"],
    ["1234567890"],
    ["123.456.789"],
    ["123_456_789"],
    ["12345678a"],
    ["+123456789"],
    ["١٢٣٤٥٦٧٨٩"],
  ])("rejects %j", (input) => {
    expect(parseDeskId(input)).toBeNull();
  });
});
