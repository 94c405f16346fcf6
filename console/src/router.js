import { createRouter, createWebHashHistory } from 'vue-router'
import { Bell, Connection, DataLine, Document, Monitor, Odometer, Setting } from '@element-plus/icons-vue'
import { loadSession, setupNeeded } from './api.js'
import { PRODUCT_NAME } from './texts.js'

// The pages of the frame, in menu order: each route's title names it in the menu, the header and
// the browser's tab. Pages are separate files, fetched the first time their route is entered.
export const pages = [
  { path: 'dashboard', component: () => import('./views/Dashboard.vue'), meta: { title: '概览', icon: Odometer } },
  { path: 'clients', component: () => import('./views/Clients.vue'), meta: { title: '客户端', icon: Monitor } },
  { path: 'proxies', component: () => import('./views/Proxies.vue'), meta: { title: '代理规则', icon: Connection } },
  { path: 'traffic', component: () => import('./views/Traffic.vue'), meta: { title: '流量统计', icon: DataLine } },
  { path: 'logs', component: () => import('./views/Logs.vue'), meta: { title: '连接日志', icon: Document } },
  { path: 'notifications', component: () => import('./views/Notifications.vue'), meta: { title: '通知', icon: Bell } },
  { path: 'settings', component: () => import('./views/Settings.vue'), meta: { title: '服务端设置', icon: Setting } },
]

const routes = [
  {
    path: '/login',
    component: () => import('./views/Login.vue'),
    meta: { public: true },
    // Nobody can sign in before the first admin exists: its setup comes first.
    beforeEnter: async () => ((await setupNeeded().catch(() => false)) ? '/setup' : true),
  },
  { path: '/setup', component: () => import('./views/Setup.vue'), meta: { public: true, title: '创建管理员' } },
  {
    path: '/',
    component: () => import('./views/Layout.vue'),
    redirect: '/dashboard',
    children: [
      ...pages,
      { path: ':unknown(.*)*', component: () => import('./views/NotFound.vue'), meta: { title: '页面不存在' } },
    ],
  },
]

const router = createRouter({
  history: createWebHashHistory(),
  routes,
})

// Every page but the login page needs a live session; the first check after a reload also
// brings back the CSRF token.
router.beforeEach(async (to) => {
  if (to.meta.public) return true
  try {
    await loadSession()
    return true
  } catch {
    // The overview is where a login leads anyway.
    return to.path === '/dashboard' ? '/login' : { path: '/login', query: { next: to.fullPath } }
  }
})

router.afterEach((to) => {
  document.title = to.meta.title ? `${to.meta.title} - ${PRODUCT_NAME}` : PRODUCT_NAME
})

export default router
