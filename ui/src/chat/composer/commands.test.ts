import { describe, expect, it } from "vitest";
import { translate, useLanguageStore } from "../../shared/i18n/i18n";
import "./strings";
import { completeSlashCommand, effortLevel, effortRow, modelRow, slashMenuItems } from "./commands";

describe("slash command menu", () => {
  it.each([
    ["/s", ["/settings", "/skills"]],
    ["/S", ["/settings", "/skills"]],
    ["/settings", []],
    ["/SETTINGS", ["/settings"]],
    ["/set", ["/settings"]],
    ["/", ["/yolo", "/new", "/clear", "/model", "/info", "/export", "/settings", "/compact", "/undo", "/skills"]],
    ["/c", ["/clear", "/compact"]],
    ["/x", []],
    ["/s x", []],
    ["/s\n", []],
    ["s", []],
    ["", []],
    ["/effort", []],
  ])("%j lists %j", (input, expected) => {
    expect(slashMenuItems(input).map((c) => c.command)).toEqual(expected);
  });
});

describe("Tab completion of a slash command", () => {
  it.each([
    ["/se", "/settings "],
    ["/s", "/settings "],
    ["/c", "/clear "],
    ["/", "/yolo "],
    ["/settings", "/settings "],
    // Completion compares case-sensitively, unlike the menu.
    ["/SE", null],
    ["/zz", null],
    ["hello", null],
  ])("%j becomes %j", (input, expected) => {
    expect(completeSlashCommand(input)).toBe(expected);
  });
});

describe("effort levels of an /effort line", () => {
  it.each([
    ["/effort med", "medium"],
    ["/effort MEDIUM", "medium"],
    ["/effort   High  ", "high"],
    ["/effort auto", "auto"],
    ["/effort min", "min"],
    ["/effort max", "max"],
    ["/effort low", "low"],
    ["/effort turbo", null],
    ["/effort ", null],
  ])("%j reads as %j", (line, expected) => {
    expect(effortLevel(line)).toBe(expected);
  });
});

describe("table rows", () => {
  it.each([
    ["claude-haiku-4-5", "Haiku 4.5"],
    ["claude-sonnet-4-6", "Sonnet 4.6"],
    ["some-retired-model", "Opus 4.6"],
  ])("model %s shows as %s", (id, label) => {
    expect(modelRow(id).label).toBe(label);
  });

  it.each([
    [null, "Auto"],
    ["medium", "Med"],
    ["bogus", "Auto"],
  ])("effort %j shows as %s", (effort, label) => {
    useLanguageStore.getState().setLang("en");
    try {
      expect(translate(effortRow(effort).label)).toBe(label);
    } finally {
      useLanguageStore.getState().setLang("ru");
    }
  });
});
