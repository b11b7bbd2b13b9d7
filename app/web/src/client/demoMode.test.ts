// The command client without a desktop bridge: every call goes to the browser demo.
import { describe, expect, test } from "vitest";
import { commands } from "./commands";
import { desktopMode } from "./bridge";
import { loadDemo } from "./invoke";
import { openTerminal } from "./terminal";
import { onCortexChanged } from "./events";

describe("demo mode", () => {
  test("is decided by the missing bridge and loads the demo once", async () => {
    expect(desktopMode).toBe(false);
    const first = loadDemo();
    await Promise.all([commands.tree(), commands.factsDue(), commands.settings(), commands.graph()]);
    expect(loadDemo()).toBe(first);
  });

  test("answers from the demo cortex, with copies the page may change", async () => {
    const info = await commands.cortexInfo();
    expect(info.root).toBe("demo");
    const settings = await commands.settings();
    settings.recent_cortexes.push("changed");
    expect((await commands.settings()).recent_cortexes).toEqual(["demo"]);
  });

  test("features of the desktop program fail with their own words", async () => {
    await expect(
      openTerminal(
        80,
        24,
        null,
        () => {},
        () => {},
      ),
    ).rejects.toBe("Terminals need the Quorvane desktop app.");
    await expect(commands.pickFolder()).rejects.toBe("pick_folder isn't available in the browser demo");
    await expect(commands.ollamaModels()).rejects.toBe("Answers need the Quorvane desktop app.");
    await expect(commands.answerCancel()).resolves.toBeNull();
    const unlisten = await onCortexChanged(() => {});
    expect(unlisten()).toBeUndefined();
  });

  test("imports attachments by name, numbering different bytes", async () => {
    const file = (bytes: number[]) => ({
      name: "Photo.PNG",
      arrayBuffer: async () => new Uint8Array(bytes).buffer,
    });
    expect(await commands.importAsset(file([1, 2, 3]))).toBe("assets/photo.png");
    expect(await commands.importAsset(file([1, 2, 3]))).toBe("assets/photo.png");
    expect(await commands.importAsset(file([9, 9]))).toBe("assets/photo-2.png");
    const blob = await commands.readAsset("assets/photo.png");
    expect([blob.type, [...new Uint8Array(await blob.arrayBuffer())]]).toEqual(["image/png", [1, 2, 3]]);
    const picture = await commands.readAsset("assets/photo-0.svg");
    expect(picture.type).toBe("image/svg+xml");
    expect(await picture.text()).toMatch(
      /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="200" height="200"/,
    );
  });

  test("a failed cortex switch sends the saves it held", async () => {
    const switching = commands.switchCortex("/elsewhere");
    const held = commands.saveNote("Reading list.md", "# Reading list\n\nheld\n");
    await expect(switching).rejects.toBe("switch_cortex isn't available in the browser demo");
    await expect(held).resolves.toBeNull();
    expect((await commands.readNote("Reading list.md")).content).toBe("# Reading list\n\nheld\n");
  });
});
