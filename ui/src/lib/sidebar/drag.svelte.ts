// The tree item being dragged and the row it hovers.
export const drag = $state<{ path: string | null; over: string | null }>({ path: null, over: null });
