import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { NearViewContext, useFarGeneration } from "./near-view";

/** A list whose observer the test drives: `goFar` is what it calls when the part goes far. */
function withFarWatch() {
  let goFar: (() => void) | null = null;
  const context = {
    watch: () => () => {},
    watchFar: (_: Element, onFar: () => void) => {
      goFar = onFar;
      return () => (goFar = null);
    },
    list: { current: null },
    pinned: () => true,
  };
  function Part() {
    const box = useRef<HTMLDivElement>(null);
    const generation = useFarGeneration(box, true, true);
    return (
      <div ref={box} data-testid="part">
        <span key={generation}>line one</span>
        <span key={`${generation}b`}>line two</span>
      </div>
    );
  }
  const view = render(
    <NearViewContext.Provider value={context}>
      <p data-testid="other">elsewhere</p>
      <Part />
    </NearViewContext.Provider>,
  );
  return { view, goFar: () => act(() => goFar?.()) };
}

describe("a part going far from view", () => {
  it.each([
    { when: "nothing is selected", selected: null, remade: true },
    { when: "the selection is elsewhere", selected: "other", remade: true },
    { when: "the user's selection is in it", selected: "part", remade: false },
  ] as const)("when $when: its content made anew, $remade", ({ selected, remade }) => {
    const { view, goFar } = withFarWatch();
    const before = view.getByText("line one");
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    if (selected) selection.selectAllChildren(view.getByTestId(selected));
    goFar();
    expect(view.getByText("line one") !== before).toBe(remade);
    if (selected === "part") expect(selection.toString()).toBe("line oneline two");
    selection.removeAllRanges();
  });
});
