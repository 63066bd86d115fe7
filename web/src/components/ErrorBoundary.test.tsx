// @vitest-environment jsdom
import { useEffect } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "./ErrorBoundary";

let failWith: unknown = null;
let builds = 0;
const cleanups = vi.fn();

function Guarded() {
  useEffect(() => {
    builds += 1;
    return cleanups;
  }, []);
  if (failWith !== null) throw failWith;
  return <p>guarded content</p>;
}

function Failing({ failure }: { failure: unknown }): never {
  throw failure;
}

beforeEach(() => {
  failWith = null;
  builds = 0;
  cleanups.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it("shows its content while nothing fails", () => {
    render(
      <ErrorBoundary>
        <Guarded />
      </ErrorBoundary>,
    );
    expect(screen.getByText("guarded content")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["an error's message", new Error("stage exploded"), "stage exploded"],
    ["an empty message", new Error(""), "An unexpected UI error occurred."],
    ["a thrown text", "plain text failure", "plain text failure"],
    ["a thrown object", { code: 7 }, "An unexpected UI error occurred."],
  ])("shows %s in the fallback card", (_label, failure, shown) => {
    const { container } = render(
      <ErrorBoundary>
        <Failing failure={failure} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Something went wrong");
    expect(container.querySelector(".error-boundary-details")!.textContent).toBe(shown);
    expect(screen.getByText("Mirrant prevented a blank screen by catching an unexpected error.")).toBeTruthy();
  });

  it("uses the given title and logs the failure under its tag", () => {
    const failure = new Error("boom");
    render(
      <ErrorBoundary fallbackTitle="Session view recovered from an error">
        <Failing failure={failure} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Session view recovered from an error");
    expect(console.error).toHaveBeenCalledWith("[Mirrant:ErrorBoundary]", failure, expect.any(String));
  });

  it("recovers by building the content anew and calling onReset", () => {
    const onReset = vi.fn();
    const { rerender } = render(
      <ErrorBoundary onReset={onReset}>
        <Guarded />
      </ErrorBoundary>,
    );
    expect(builds).toBe(1);
    failWith = new Error("render failed");
    rerender(
      <ErrorBoundary onReset={onReset}>
        <Guarded key="again" />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(cleanups).toHaveBeenCalled();

    failWith = null;
    fireEvent.click(screen.getByRole("button", { name: "Recover View" }));
    expect(onReset).toHaveBeenCalledOnce();
    expect(screen.getByText("guarded content")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(builds).toBe(2);
  });

  it("reloads the page on Reload App", () => {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload } as Location);
    render(
      <ErrorBoundary>
        <Failing failure={new Error("x")} />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Reload App" }));
    expect(reload).toHaveBeenCalledOnce();
  });

  it("leaves failures of an inner boundary's content to that boundary", () => {
    render(
      <ErrorBoundary fallbackTitle="outer">
        <p>header stays</p>
        <ErrorBoundary fallbackTitle="inner">
          <Failing failure={new Error("inner failure")} />
        </ErrorBoundary>
      </ErrorBoundary>,
    );
    expect(screen.getByText("header stays")).toBeTruthy();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("inner");
  });
});
