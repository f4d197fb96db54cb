// Which platform order proved which plan. The dispatch ledger binds each
// order (an issue and its order number: a platform may number its orders
// per issue or per day) to the plan (or batch of a plan, "<plan id>#<n>") it proved;
// the binding is kept with the workspace, so it outlives the platform page's
// own memory, and an order bound once never proves another plan. The page
// executor gets the bound orders of the plan's issue with each batch.
import { isLivePlan } from "./dispatch.js";
import { copyJson, isObject, listOf, textOf } from "./values.js";

export const MAX_PROVEN_ORDERS = 500;
const COST_TOLERANCE = 0.005;

function basePlanId(planId) {
  return textOf(planId).split("#")[0];
}

function sameOrder(a, b) {
  return textOf(a.orderNo).trim() === textOf(b.orderNo).trim() && textOf(a.issue).trim() === textOf(b.issue).trim();
}

function provenOrders(ledger) {
  return listOf(isObject(ledger) ? ledger.provenOrders : null).filter((order) => isObject(order) && textOf(order.orderNo).trim() !== "");
}

// The orders a confirmed result proved: the adapter's list (one per batch),
// else the receipt's order number for the plan.
export function resultOrders(result, planId, issue) {
  const listed = listOf(result?.provenOrders).filter(isObject);
  const orders = listed.length > 0 ? listed : [{ orderNo: result?.receipt?.orderNo, planId }];
  return orders
    .map((order) => ({ orderNo: textOf(order.orderNo).trim(), planId: textOf(order.planId) || textOf(planId), issue: textOf(order.issue) || textOf(issue) }))
    .filter((order) => order.orderNo !== "");
}

// The ledger with the orders bound, newest first; an order already bound
// keeps its first plan. Past the cap the oldest bindings go, except those of
// an issue a plan still open may be proven in (`openIssues`).
export function bindProvenOrders(ledger, orders, openIssues = []) {
  const known = provenOrders(ledger);
  const fresh = listOf(orders).filter((order) => !known.some((bound) => sameOrder(bound, order)));
  const all = [...copyJson(fresh), ...known];
  const open = new Set(listOf(openIssues).map((issue) => textOf(issue).trim()));
  let excess = all.length - MAX_PROVEN_ORDERS;
  const kept = [];
  for (let index = all.length - 1; index >= 0; index -= 1) {
    if (excess > 0 && !open.has(textOf(all[index].issue).trim())) excess -= 1;
    else kept.push(all[index]);
  }
  return { ...ledger, provenOrders: kept.reverse() };
}

// The target issues of the workspace's pending live plans.
export function openPlanIssues(state) {
  const runtimes = isObject(state?.offline?.runtimes) ? Object.values(state.offline.runtimes) : [];
  return runtimes.map((runtime) => runtime?.pending).filter(isLivePlan).map((plan) => textOf(plan.targetIssue).trim());
}

// The orders bound to a plan of the issue, as the page executor gets them.
export function boundOrdersOf(ledger, issue) {
  const target = textOf(issue).trim();
  return provenOrders(ledger)
    .filter((order) => textOf(order.issue).trim() === target)
    .map((order) => ({ orderNo: textOf(order.orderNo).trim(), planId: textOf(order.planId) }));
}

// The first of the orders (each with its issue) that the ledger already binds
// to another plan or batch; null when none is.
export function orderBoundElsewhere(ledger, orders) {
  const bound = provenOrders(ledger);
  for (const order of listOf(orders).filter(isObject)) {
    const other = bound.find((known) => sameOrder(known, order) && textOf(known.planId) !== textOf(order.planId));
    if (other) return other;
  }
  return null;
}

// What a plan is told when its proof is an order that proved another plan.
export function boundOrderReason(order) {
  return `订单 ${textOf(order.orderNo)} 已是另一计划（${basePlanId(order.planId)}）的受理证据，不能再证明本计划；已保留待核对`;
}

// Whether the order number is bound to another plan (or batch) than this one.
export function boundToAnother(boundOrders, orderNo, planId) {
  const number = textOf(orderNo).trim();
  return number !== "" && listOf(boundOrders).some((order) => isObject(order) && textOf(order.orderNo).trim() === number && textOf(order.planId) !== textOf(planId));
}

function sameCodes(receiptCodes, planCodes) {
  const shown = [...new Set(listOf(receiptCodes).map(textOf))].sort();
  if (shown.length === 0) return true;
  return shown.join() === [...new Set(listOf(planCodes).map(textOf))].sort().join();
}

// Whether a confirmed ledger entry lacks the order number of its receipt or,
// sent in batches, of one of its batches (the summed receipt names the last
// batch's order only).
function provedWithoutNumber(entry, receipt) {
  if (textOf(receipt.orderNo).trim() === "") return true;
  const batches = Number(receipt.batches);
  const numbered = listOf(entry.provenOrders).filter((order) => isObject(order) && textOf(order.orderNo).trim() !== "");
  return batches > 1 && numbered.length < batches;
}

// Whether another plan of the same issue, codes and cost stands confirmed
// without an order number: a listed order of those codes may be that plan's,
// so no order list proves this one. (A receipt summed over batches lists no
// codes; its cost alone decides.)
export function hasUnnumberedTwin(ledger, plan) {
  const issue = textOf(plan?.targetIssue).trim();
  const cost = Number(plan?.roundCost);
  if (!issue || !Number.isFinite(cost)) return false;
  return listOf(isObject(ledger) ? ledger.receipts : null).some((entry) => {
    if (!isObject(entry) || entry.simulated === true || entry.status !== "confirmed") return false;
    const receipt = isObject(entry.receipt) ? entry.receipt : {};
    if (basePlanId(entry.planId) === textOf(plan.id) || !provedWithoutNumber(entry, receipt)) return false;
    return textOf(receipt.issue).trim() === issue && Math.abs(Number(receipt.deducted) - cost) <= COST_TOLERANCE && sameCodes(receipt.codes, plan.codes);
  });
}
